/*
 * Checks whether poppler can open a PDF and draw a few sample pages, then measures every page
 * against the decoding budget. probe_render_health holds the shared poppler lock for the whole
 * run. It returns early, with only a reason, when the file cannot be loaded, is locked or reports
 * no pages. It then renders each sample page at a small scale, recording successes and failures
 * and keeping the first failure as the renderer diagnostic. A second pass asks the FileDecodeGuard
 * about every page and collects warnings until the count cap or the time limit ends it.
 */
#include "render_probe.hpp"

#include "page_guard.hpp"
#include "poppler_setup.hpp"
#include "util/text.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace zelvora::pdf {

namespace {

// Fraction of 72 dpi used for sample renders: 0.2 gives 14.4 dpi, so an A4 page of 595 × 842
// points becomes about 119 × 168 pixels.
constexpr double kProbeScale = 0.2;
// A hostile page box (200 inches square and more) must not make us allocate gigabytes.
constexpr double kMaxProbePixels = 4.0e6;
// Measuring every page's streams stops after this long (a file of hostile pages).
constexpr std::chrono::seconds kMeasureTime{20};

// The last message poppler gave, without its "error: " prefix.
std::string last_message(const PopplerMessages &messages) {
  // An empty result lets each caller put in its own fallback text.
  if (messages.messages().empty()) {
    return {};
  }
  std::string message = messages.messages().back();
  // rfind at position 0 is a prefix test; 7 is the length of "error: ".
  if (message.rfind("error: ", 0) == 0) {
    message.erase(0, 7);
  }
  return message;
}

// Leaves loadable false and page_count 0, so only the reason tells the caller why.
RenderHealth unloadable(const std::string &reason) {
  RenderHealth health;
  health.reason = reason;
  return health;
}

} // namespace

// Examples: 0 or fewer pages give no samples, 5 pages give {1, 2}, and 12 pages give {1, 2, 11}.
std::vector<int> render_probe_sample_pages(int page_count) {
  std::vector<int> pages;
  if (page_count >= 1) {
    pages.push_back(1);
  }
  if (page_count > 1) {
    pages.push_back(2);
  }
  if (page_count > 10) {
    pages.push_back(11);
  }
  return pages;
}

RenderHealth probe_render_health(const std::string &pdf_path) {
  ensure_poppler_ready();
  std::lock_guard lock(poppler_lock());
  // Created before the load so that messages poppler emits during it are available to
  // last_message.
  PopplerMessages messages;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path));
  if (!doc) {
    std::string error = sanitize_utf8(trim_ascii(last_message(messages)));
    if (error.empty()) {
      error = "Datei ist keine lesbare PDF-Datei";
    }
    return unloadable("PDF konnte nicht geöffnet werden: " + error);
  }
  if (doc->is_locked()) {
    return unloadable("PDF konnte nicht geöffnet werden: Die Datei ist mit einem Kennwort "
                      "geschützt.");
  }
  const int page_count = doc->pages();
  if (page_count <= 0) {
    return unloadable("PDF konnte nicht geöffnet werden.");
  }

  RenderHealth health;
  health.loadable = true;
  health.page_count = page_count;
  // One guard serves both the sample loop and the full measuring pass below.
  FileDecodeGuard guard(pdf_path);
  poppler::page_renderer renderer;
  for (const int number : render_probe_sample_pages(page_count)) {
    std::string error;
    // create_page is 0-based, while the sample numbers are 1-based.
    std::unique_ptr<poppler::page> page(doc->create_page(number - 1));
    // A budget violation counts as a failure even when the page itself could be loaded.
    if (const auto violation = guard.check_page(number, 0, true)) {
      error = violation->message;
    } else if (!page) {
      error = "Seite konnte nicht geladen werden";
    } else {
      const poppler::rectf box = page->page_rect();
      double scale = kProbeScale;
      // page_rect is in points. The pixel count is estimated before rendering so the scale can
      // shrink first.
      const double pixels = box.width() * scale * box.height() * scale;
      if (pixels > kMaxProbePixels) {
        // Scaling both sides by the square root brings the area to the cap exactly. A 14400-point
        // square gives 2880² ≈ 8.3e6 pixels, so the scale becomes about 0.139 and the image about
        // 2000 × 2000.
        scale *= std::sqrt(kMaxProbePixels / pixels);
      }
      // 72 points per inch, so the scale turns into a resolution.
      const double dpi = 72.0 * scale;
      const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
      if (!image.is_valid()) {
        error = sanitize_utf8(trim_ascii(last_message(messages)));
        if (error.empty()) {
          error = "Seite konnte nicht gerendert werden";
        }
      }
    }
    if (error.empty()) {
      health.pages_rendered.push_back(number);
      continue;
    }
    health.pages_failed.push_back({number, error});
    // Only the first failing sample sets the diagnostic; later failures appear only in
    // pages_failed.
    if (!health.renderer_diagnostic) {
      health.renderer_diagnostic = error;
    }
  }
  // The deadline covers only the measuring pass, not the sample renders above.
  const auto until = std::chrono::steady_clock::now() + kMeasureTime;
  for (int number = 1; number <= page_count; ++number) {
    // Checked before each page. Once 49 warnings exist, the 50th entry is this summary, so the
    // list never holds more than MAX_DECODE_WARNINGS entries.
    if (health.decode_warnings.size() + 1 >= MAX_DECODE_WARNINGS) {
      health.decode_warnings.push_back("Weitere Seiten nicht aufgeführt: mehr als " +
                                       std::to_string(MAX_DECODE_WARNINGS - 1) +
                                       " Seiten überschreiten die Grenzen.");
      break;
    }
    // The page named in the text is the first one left unmeasured.
    if (std::chrono::steady_clock::now() >= until) {
      health.decode_warnings.push_back(
          "Messung der Datenströme nach " + std::to_string(kMeasureTime.count()) +
          " s beendet; ab Seite " + std::to_string(number) + " nicht gemessen.");
      break;
    }
    if (const auto violation = guard.check_page(number, 0, true)) {
      health.decode_warnings.push_back(violation->message);
    }
  }
  return health;
}

} // namespace zelvora::pdf
