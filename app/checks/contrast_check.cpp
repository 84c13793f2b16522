/*
 * Measures the WCAG contrast of each visible text run in a PDF and reports the runs that reach
 * neither AA nor AAA for their size. check_pdf_contrast reads each page's content events and
 * starts every run from the fallback background. Only when a filled path or an image lies near the
 * run does it render the page, at most once per page, and take the median of the pixels around the
 * run that differ from the text colour. contrast_ratio and wcag_level_for_ratio judge each colour
 * pair. wcag_record turns the findings into the report's JSON and catches any error into an error
 * field.
 */
#include "contrast_check.hpp"

#include "pdf/content.hpp"
#include "pdf/raster.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zelvora::services {

namespace {

// Converts an sRGB channel to linear light; 1.0 gives 1.0 and 0.5 about 0.214.
double linear(double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Rounds half to even at the given number of decimals, e.g. 0.125 at 2 digits gives 12.5, then 12,
// then 0.12.
double round_to(double value, int digits) {
  const double f = std::pow(10.0, digits);
  return round_half_even(value * f) / f;
}

// Channels are clamped to 0..1 before scaling to 0..255, so each one prints as two hex digits and
// the result fits the 7 characters of buf.
std::string hex_colour(const Rgb &c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X",
                static_cast<unsigned>(round_half_even_ll(std::clamp(c[0], 0.0, 1.0) * 255)),
                static_cast<unsigned>(round_half_even_ll(std::clamp(c[1], 0.0, 1.0) * 255)),
                static_cast<unsigned>(round_half_even_ll(std::clamp(c[2], 0.0, 1.0) * 255)));
  return buf;
}

// The background beside a run: pixels around it that differ clearly from the text colour,
// their median by brightness; nothing when none qualifies.
std::optional<Rgb> sample_background(const pdf::PageRenderer::Page &page, double x, double y,
                                     double width_pt, double size_pt, const Rgb &fg) {
  const pdf::RgbaImage &img = page.image;
  if (img.width <= 0 || img.height <= 0) {
    return std::nullopt;
  }
  const auto [px, baseline] = page.to_pixel(x, y);
  // Run height and width in pixels, each at least 2; the gap between samples is half the height,
  // at least 4 pixels.
  const double h = std::max(2.0, size_pt * page.scale);
  const double w = std::max(2.0, width_pt * page.scale);
  const double middle = baseline - h / 2;
  const double gap = std::max(4.0, std::floor(h * 0.5));
  std::vector<Rgb> kept;
  // 18 sample points: three steps before the run's start and three after its end, each at the
  // middle, 0.8 height above and 0.8 height below. Points off the image are skipped.
  for (const double sx :
       {px - gap, px - 2 * gap, px - 3 * gap, px + w + gap, px + w + 2 * gap, px + w + 3 * gap}) {
    for (const double sy : {middle, middle - 0.8 * h, middle + 0.8 * h}) {
      const long ix = std::lround(sx), iy = std::lround(sy);
      if (ix < 0 || iy < 0 || ix >= img.width || iy >= img.height) {
        continue;
      }
      const unsigned char *p = &img.pixels[(static_cast<size_t>(iy) * img.width + ix) * 4];
      const Rgb c{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
      const double d = std::sqrt((c[0] - fg[0]) * (c[0] - fg[0]) + (c[1] - fg[1]) * (c[1] - fg[1]) +
                                 (c[2] - fg[2]) * (c[2] - fg[2]));
      // Pixels within 0.15 RGB distance of the text colour are taken as glyph pixels and left out.
      if (d > 0.15) {
        kept.push_back(c);
      }
    }
  }
  if (kept.empty()) {
    return std::nullopt;
  }
  // Sorted by channel sum; index size/2 is the upper middle for an even count, e.g. index 2 of 4.
  std::sort(kept.begin(), kept.end(),
            [](const Rgb &a, const Rgb &b) { return a[0] + a[1] + a[2] < b[0] + b[1] + b[2]; });
  return kept[kept.size() / 2];
}

bool blank(std::string_view text) { return trim_ascii(text).empty(); }

constexpr double kRuleWidthPt = 3.0; // thinner filled areas are rules and borders

// The areas of a page that something paints behind text (filled paths other than white ones and
// thin rules such as table borders, shadings drawn as fills, images): text with none of them
// near it stands on the paper, whose colour needs no rendering.
std::vector<pdf::Box> painted_areas(const pdf::PageContent &content) {
  // Collects the box of each filled path (nonzero or even-odd) and each image event, in content
  // order.
  std::vector<pdf::Box> out;
  for (const pdf::ContentEvent &e : content.events) {
    const bool filled =
        e.type == pdf::ContentEvent::Type::path &&
        (e.paint == pdf::ContentEvent::Paint::fill || e.paint == pdf::ContentEvent::Paint::eofill);
    if (filled || e.type == pdf::ContentEvent::Type::image) {
      out.push_back(e.box);
    }
  }
  return out;
}

// Whether a painted area comes near the run: within the reach of the background samples
// (three gaps beside the run, a size above and below), in any direction of writing.
bool painted_near(const std::vector<pdf::Box> &areas, const pdf::ContentEvent &e, double width,
                  double size, double scale) {
  // Reach in user space: three sample gaps (4 pixels converted by scale, or half the size) plus
  // the run width and twice the size. At size 10 and scale 100/72 this is 3*5 + width + 20.
  const double reach = 3 * std::max(4.0 / scale, size * 0.5) + width + 2 * size;
  const double x0 = std::min(e.x, e.end_x) - reach, x1 = std::max(e.x, e.end_x) + reach;
  const double y0 = std::min(e.y, e.end_y) - reach, y1 = std::max(e.y, e.end_y) + reach;
  // Plain overlap test between each area's box and the run's box widened by reach on every side.
  return std::any_of(areas.begin(), areas.end(), [&](const pdf::Box &b) {
    return b.x0 <= x1 && b.x1 >= x0 && b.y0 <= y1 && b.y1 >= y0;
  });
}

} // namespace

double relative_luminance(double r, double g, double b) {
  // WCAG relative-luminance weights on linearised channels: white gives 1, black 0.
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast_ratio(const Rgb &a, const Rgb &b) {
  const double la = relative_luminance(a[0], a[1], a[2]);
  const double lb = relative_luminance(b[0], b[1], b[2]);
  // Lighter over darker, each plus 0.05, so the order of a and b does not matter and the ratio
  // runs from 1 to 21; white on black gives 1.05/0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool is_large_text(double font_size_pt, bool bold) {
  return font_size_pt >= (bold ? LARGE_TEXT_PT_BOLD : LARGE_TEXT_PT);
}

// Normal text needs 7 for AAA and 4.5 for AA; large text needs 4.5 and 3. A ratio of 4.0 fails at
// 12 pt and is AA at 20 pt.
std::string wcag_level_for_ratio(double ratio, double font_size_pt, bool bold) {
  const bool large = is_large_text(font_size_pt, bold);
  if (ratio >= (large ? WCAG_AAA_LARGE : WCAG_AAA_NORMAL)) {
    return "AAA";
  }
  if (ratio >= (large ? WCAG_AA_LARGE : WCAG_AA_NORMAL)) {
    return "AA";
  }
  return "fail";
}

std::vector<ContrastFinding> check_pdf_contrast(const std::string &pdf_path, const Rgb &fallback_bg,
                                                size_t max_runs_per_page, bool sample_bg,
                                                double dpi) {
  std::string error;
  const auto reader = pdf::ContentReader::open(pdf_path, &error);
  if (!reader) {
    // A file that cannot be opened throws, with the reader's message or a German default.
    throw std::runtime_error(error.empty() ? "PDF konnte nicht gelesen werden" : error);
  }
  // Without background sampling no renderer is opened, and every run is measured against
  // fallback_bg.
  const auto renderer = sample_bg ? pdf::PageRenderer::open(pdf_path) : nullptr;
  std::vector<ContrastFinding> out;
  for (int p = 1; p <= reader->page_count(); ++p) {
    try {
      const pdf::PageContent content = reader->read_page(p);
      if (!content.ok) {
        continue;
      }
      // One page image at a time: rendered when a run needs it, dropped with the page.
      std::optional<pdf::PageRenderer::Page> image;
      const std::vector<pdf::Box> areas = painted_areas(content);
      size_t runs = 0;
      for (const pdf::ContentEvent &e : content.events) {
        if (e.type != pdf::ContentEvent::Type::text || blank(e.text)) {
          continue;
        }
        if (e.render_mode == 3 || e.render_mode == 7) {
          continue; // invisible text (a scan's text layer) has no contrast
        }
        // The cap counts only visible, non-blank runs; once it is passed, the rest of the page is
        // skipped.
        if (++runs > max_runs_per_page) {
          break;
        }
        // A missing or non-positive font size is taken as 12 pt.
        const double size = e.font_size > 0 ? e.font_size : 12.0;
        const Rgb fg{e.r, e.g, e.b};
        Rgb bg = fallback_bg;
        // The width is the distance from the run's start to its end, which also holds for rotated
        // text. Without an advance it is estimated at half the size per character, at least 1.
        const double advance = std::hypot(e.end_x - e.x, e.end_y - e.y);
        const double width =
            advance > 0 ? advance
                        : std::max(1.0, static_cast<double>(utf8_length(e.text)) * size * 0.5);
        // dpi/72 converts points to pixels. A page with nothing painted near any run is never
        // rendered.
        if (renderer && painted_near(areas, e, width, size, dpi / 72.0)) {
          if (!image) {
            image = renderer->render(p, dpi);
          }
          // When rendering gives nothing, the run keeps the fallback background.
          if (image) {
            bg = sample_background(*image, e.x, e.y, width, size, fg).value_or(fallback_bg);
          }
        }
        const double ratio = contrast_ratio(fg, bg);
        // Boldness is not known here, so size alone decides large text; runs at AA or better are
        // dropped.
        if (wcag_level_for_ratio(ratio, size) != "fail") {
          continue;
        }
        // achieved_level keeps its default "fail", which is right for every run that gets this
        // far.
        ContrastFinding f;
        f.page_1based = p;
        f.text_snippet = first_n_chars(trim_ascii(e.text), 80);
        f.fg = fg;
        f.bg = bg;
        f.ratio = round_to(ratio, 2);
        f.font_size_pt = round_to(size, 1);
        f.is_large = is_large_text(size);
        f.required_aa = f.is_large ? WCAG_AA_LARGE : WCAG_AA_NORMAL;
        f.required_aaa = f.is_large ? WCAG_AAA_LARGE : WCAG_AAA_NORMAL;
        out.push_back(std::move(f));
      }
    } catch (const std::exception &) {
      // a page that cannot be read is skipped
    }
  }
  return out;
}

Json wcag_record(const std::string &pdf_path, double dpi) {
  // Runs the check with a white fallback and sampling on. Any exception, including an unreadable
  // file, gives fail_count 0, no findings and the message in error.
  Json record = {{"enabled", true}, {"background_assumption", "page_render_sample"}};
  try {
    Json findings = Json::array();
    for (const ContrastFinding &f :
         check_pdf_contrast(pdf_path, {1, 1, 1}, CONTRAST_MAX_RUNS_PER_PAGE, true, dpi)) {
      findings.push_back({{"page", f.page_1based},
                          {"text_snippet", f.text_snippet},
                          {"ratio", f.ratio},
                          {"achieved_level", f.achieved_level},
                          {"fg_hex", hex_colour(f.fg)},
                          {"bg_hex", hex_colour(f.bg)},
                          {"font_size_pt", f.font_size_pt},
                          {"is_large", f.is_large},
                          {"required_aa", f.required_aa},
                          {"required_aaa", f.required_aaa}});
    }
    record["fail_count"] = findings.size();
    record["findings"] = std::move(findings);
  } catch (const std::exception &e) {
    record["fail_count"] = 0;
    record["findings"] = Json::array();
    record["error"] = e.what();
  }
  return record;
}

} // namespace zelvora::services
