#pragma once
// Can the page renderer open and draw the file?

#include <optional>
#include <string>
#include <vector>

namespace zelvora::pdf {

// Sample pages (1-based) for a document of `page_count` pages: the first, the second when
// there is more than one page, page 11 when there are more than ten.
std::vector<int> render_probe_sample_pages(int page_count);

struct RenderFailure {
  int page = 0;
  std::string error;
};

struct RenderHealth {
  bool loadable = false;
  std::vector<int> pages_rendered;
  std::vector<RenderFailure> pages_failed;
  std::optional<std::string> reason;              // why the file cannot be opened
  std::optional<std::string> renderer_diagnostic; // the first sample page's failure
  int page_count = 0;                             // 0 when the file cannot be opened
  // Pages past their decoding budget, one German text each naming the stream; over every
  // page, capped at MAX_DECODE_WARNINGS (the last text then says so).
  std::vector<std::string> decode_warnings;
};

inline constexpr size_t MAX_DECODE_WARNINGS = 50;

// Opens the file and draws the sample pages. Never throws for a document's faults.
RenderHealth probe_render_health(const std::string &pdf_path);

} // namespace zelvora::pdf
