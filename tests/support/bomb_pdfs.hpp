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

// Files broken or odd in the ways readers trip over: a wrong cross-reference table, a page tree
// and a structure tree that loop, an xref stream with absurd field widths, 100 000 annotations
// on a page, a stream declared 2 GB long, a cut file, arrays nested 100 000 deep, a structure
// tree 10 000 levels deep. `object` and `what` are unused (0, empty).
std::vector<BombPdf> odd_pdfs();

// zlib-compressed `count` copies of `unit`.
std::string deflate_repeated(const std::string &unit, size_t count);

} // namespace zelvora::test
