#pragma once
// How much a page may make a reader decode. A small file can hold a stream that inflates to
// gigabytes, an image whose codec declares a bitmap of billions of pixels, or forms that draw
// each other ten times per level: the native libraries would work on it for minutes. Before a
// page goes to them, its streams are measured here; a page past its budget counts as damaged,
// with a warning that names the object.

#include "document.hpp"
#include "page_guard.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::pdf {

struct DecodeBudget {
  size_t stream_bytes = STREAM_DECODE_BUDGET; // decoded bytes of one stream
  size_t page_bytes = size_t{256} << 20;      // content read for a page, forms at every use
  long long page_pixels = 300'000'000;        // image pixels drawn on a page, at every use
};

// The pixels an image codec will produce for the stored bytes of an image, read from its
// headers (JBIG2 page and region sizes, JPEG frame, JPEG 2000 image size); 0 when the headers
// say nothing. `filter` is the name without "/".
long long codec_declared_pixels(std::string_view filter, std::string_view raw);

class DecodeGuard {
public:
  explicit DecodeGuard(const Document &doc, DecodeBudget budget = {});

  // The first stream of the page past the budget; nothing when the page is within it.
  // `with_annotations` also measures the appearances that a renderer draws.
  std::optional<DecodeViolation> check_page(int page_1based, bool with_annotations = false);

private:
  struct Cost {
    size_t bytes = 0;
    long long pixels = 0;
  };
  struct Trouble {
    int objnum = 0;
    int gen = 0;
    std::string what;
  };
  Cost content_cost(const std::string &data, const Object &resources, int depth);
  Cost form_cost(const Object &form, const Object &inherited, int depth);
  long long image_pixels(const Object &image);
  void check_fonts(const Object &resources);
  size_t checked_size(const Object &stream, const char *kind);
  void raise(const Object &stream, std::string what);
  bool recall(const Object &stream); // raises again what a stream raised on an earlier page

  const Document &doc_;
  DecodeBudget budget_;
  std::map<int, Cost> forms_;       // by object number
  std::map<int, long long> images_; // by object number
  std::map<int, size_t> sizes_;     // decoded sizes by object number
  std::map<int, std::string> bad_;  // streams past a budget, with what they did
  std::optional<std::pair<Object, size_t>> heaviest_form_; // drawn from the page itself
  std::vector<int> active_;                                // forms being measured (cycle guard)
  std::optional<Trouble> trouble_;                         // the first stream past a budget
  std::map<std::pair<int, bool>, std::optional<DecodeViolation>> pages_;
};

} // namespace zelvora::pdf
