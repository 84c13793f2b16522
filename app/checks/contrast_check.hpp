#pragma once
// Text contrast after WCAG 2.2 (success criterion 1.4.3): every run of text against the
// background beside it, sampled from a rendering of its page; the runs below level AA. Text
// colours come through their colour space (a Separation tint is ink, not white), positions
// from the text and transformation matrices in the page's user space. Pages are rendered,
// sampled and dropped one at a time.

#include "util/json.hpp"

#include <array>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr double WCAG_AA_NORMAL = 4.5;
inline constexpr double WCAG_AA_LARGE = 3.0;
inline constexpr double WCAG_AAA_NORMAL = 7.0;
inline constexpr double WCAG_AAA_LARGE = 4.5;
inline constexpr double LARGE_TEXT_PT = 18.0;
inline constexpr double LARGE_TEXT_PT_BOLD = 14.0;
inline constexpr size_t CONTRAST_MAX_RUNS_PER_PAGE = 2000;
inline constexpr double CONTRAST_RENDER_DPI = 100.0;

using Rgb = std::array<double, 3>; // 0..1

double relative_luminance(double r, double g, double b);
double contrast_ratio(const Rgb &a, const Rgb &b);
bool is_large_text(double font_size_pt, bool bold = false);
std::string wcag_level_for_ratio(double ratio, double font_size_pt, bool bold = false);

struct ContrastFinding {
  int page_1based = 0;
  std::string text_snippet;
  Rgb fg{};
  Rgb bg{};
  double ratio = 0;
  double font_size_pt = 0;
  bool is_large = false;
  std::string achieved_level = "fail";
  double required_aa = WCAG_AA_NORMAL;
  double required_aaa = WCAG_AAA_NORMAL;
};

// The runs below AA. Throws when the file cannot be read at all.
std::vector<ContrastFinding>
check_pdf_contrast(const std::string &pdf_path, const Rgb &fallback_bg = {1, 1, 1},
                   size_t max_runs_per_page = CONTRAST_MAX_RUNS_PER_PAGE, bool sample_bg = true,
                   double dpi = CONTRAST_RENDER_DPI);

// The report's `wcag` record: enabled, background_assumption, fail_count, findings (with the
// colours as "#RRGGBB"); with `error` and no findings when the check failed.
Json wcag_record(const std::string &pdf_path, double dpi = CONTRAST_RENDER_DPI);

} // namespace zelvora::services
