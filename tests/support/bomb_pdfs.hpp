#pragma once
// Small PDFs that ask a reader for an absurd amount of work: a stream that inflates far past
// any budget, image codecs that declare billions of pixels, forms that draw each other ten
// times per level. Each is a one-page, otherwise valid file of a few hundred kilobytes at most.

#include <string>
#include <vector>

namespace zelvora::test {

struct BombPdf {
  std::string name;  // file stem, e.g. "flate_content"
  std::string bytes; // the PDF
  int object = 0;    // the object a warning must name (0: the page as a whole)
  std::string what;  // a part of the expected warning text
};

// Every kind, in a fixed order.
std::vector<BombPdf> bomb_pdfs();

// zlib-compressed `count` copies of `unit`.
std::string deflate_repeated(const std::string &unit, size_t count);

} // namespace zelvora::test
