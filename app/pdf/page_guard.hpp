#pragma once
// The decoding budget of a page, for readers that open the file with another PDF library:
// this header names no object model of either.

#include <memory>
#include <optional>
#include <string>

namespace zelvora::pdf {

struct DecodeViolation {
  int page = 0;
  int objnum = 0; // the object past the budget; 0 when it is the page as a whole
  int gen = 0;
  std::string message; // German, names page and object
};

// Measures the pages of a file of its own. A file this side cannot open is not measured (the
// reader then finds out for itself).
class FileDecodeGuard {
public:
  explicit FileDecodeGuard(const std::string &path);
  ~FileDecodeGuard();
  FileDecodeGuard(const FileDecodeGuard &) = delete;
  FileDecodeGuard &operator=(const FileDecodeGuard &) = delete;

  // The first stream of the page past its budget, nothing when the page is within it. The
  // page by its object number when known (the two libraries may repair a damaged page list
  // differently), else by its number. `with_annotations` also measures what a renderer draws.
  std::optional<DecodeViolation> check_page(int page_1based, int page_objnum = 0,
                                            bool with_annotations = false);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace zelvora::pdf
