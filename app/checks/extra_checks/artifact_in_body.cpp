/*
 * Finds text marked as artifact that lies in a page's body rather than its margins, and collects
 * artifact or untagged text per page. check_artifact_in_body reads the page geometries, then feeds
 * each page's content events through a fresh PageScan. PageScan keeps a stack of open
 * marked-content frames, skips header, footer and pagination artifacts and text in the margin
 * zones, numbers runs of hits as regions, and writes a frame's hits into the shared raw list when
 * that frame closes. With grouping, hits of the same page and region merge into one finding. The
 * other two functions reuse the same page loop.
 */
#include "artifact_in_body.hpp"

#include "page_geometry.hpp"
#include "pdf/content.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"

#include <functional>
#include <map>

namespace zelvora::services {

namespace {

// Preview length of one hit; kGroupedChars is the length for a merged finding.
constexpr size_t kHitChars = 60;
constexpr size_t kGroupedChars = 200;

// fid is the number of the outermost artifact frame; region is the run counter at the time of the
// hit.
struct Hit {
  std::string text;
  std::optional<double> y;
  int fid = 0;
  int region = 0;
};

// number counts frames in the order they open on the page, starting at 1.
struct Frame {
  int number = 0;
  bool artifact = false;
  std::optional<std::string> subtype;
  std::vector<Hit> hits;
};

// Walks one page's events: records readable artifact text in the body on the innermost frame
// and emits the hits of a frame when it closes.
class PageScan {
public:
  PageScan(int page, const PageGeometry &geometry, double top, double bottom,
           std::vector<ArtifactInBodyFinding> &raw)
      : page_(page), geometry_(geometry), top_(top), bottom_(bottom), raw_(raw) {}

  void event(const pdf::ContentEvent &e) {
    switch (e.type) {
    case pdf::ContentEvent::Type::begin_marked:
      // Each begin opens a frame. It is an artifact frame only for the Artifact tag, and an empty
      // subtype becomes none.
      frames_.push_back(
          {++frame_count_,
           e.tag == "Artifact",
           e.artifact_subtype.empty() ? std::nullopt : std::optional(e.artifact_subtype),
           {}});
      break;
    case pdf::ContentEvent::Type::end_marked:
      close_frame();
      break;
    case pdf::ContentEvent::Type::text:
      // Text outside any marked content is ignored and does not end an artifact run.
      if (!frames_.empty()) {
        text(e);
      }
      break;
    default:
      break;
    }
  }

private:
  // Searches from the bottom of the stack, so with nested artifacts the outer frame's subtype and
  // number apply.
  const Frame *outermost_artifact() const {
    for (const Frame &f : frames_) {
      if (f.artifact) {
        return &f;
      }
    }
    return nullptr;
  }

  // The origin's coordinate along the page axis (x on pages turned by 90 or 270) and the
  // axis' lower end and span; nothing without usable geometry.
  std::optional<std::pair<double, std::pair<double, double>>>
  axis(const pdf::ContentEvent &e) const {
    if (!geometry_.box) {
      return std::nullopt;
    }
    const pdf::Box &b = *geometry_.box;
    if (geometry_.rotate == 90 || geometry_.rotate == 270) {
      return std::pair{e.x, std::pair{b.x0, b.x1 - b.x0}};
    }
    return std::pair{e.y, std::pair{b.y0, b.y1 - b.y0}};
  }

  void text(const pdf::ContentEvent &e) {
    const auto readable = readable_text(e.text, true);
    // Text that readable_text rejects neither records a hit nor ends a run.
    if (!readable) {
      return;
    }
    const Frame *artifact = outermost_artifact();
    if (!artifact) {
      in_run_ = false; // the artifact run ends
      has_last_ = false;
      return;
    }
    if (artifact->subtype == "Footer" || artifact->subtype == "Header" ||
        artifact->subtype == "Pagination") {
      return;
    }
    std::optional<double> y;
    if (const auto a = axis(e)) {
      const auto [origin, range] = *a;
      const auto [lower, span] = range;
      // Margins are fractions of the span. With top 0.1 and bottom 0.1 on an axis from 0 to 800,
      // origins below 80 or above 720 are skipped; y is then the position as a fraction of the
      // page.
      if (origin < lower + bottom_ * span || origin > lower + (1 - top_) * span) {
        return; // in a margin zone
      }
      y = (origin - lower) / span;
    }
    // drop is the fall from the previous hit in page fractions. A new region starts after
    // non-artifact text, after a rise beyond ARTIFACT_REGION_RISE, or after a fall beyond
    // ARTIFACT_REGION_GAP. When either hit lacks a position, drop is 0 and the run continues.
    const double drop = has_last_ && y ? last_ - *y : 0.0;
    const bool new_region = !in_run_ || drop < -ARTIFACT_REGION_RISE || drop > ARTIFACT_REGION_GAP;
    if (new_region) {
      ++region_;
    }
    in_run_ = true;
    has_last_ = y.has_value();
    last_ = y.value_or(0.0);
    // The hit goes on the innermost frame even when the artifact is an outer one, so it is written
    // out when that inner frame closes.
    frames_.back().hits.push_back({*readable, y, artifact->number, region_});
  }

  void close_frame() {
    // An end without an open frame is ignored.
    if (frames_.empty()) {
      return;
    }
    Frame closed = std::move(frames_.back());
    frames_.pop_back();
    std::optional<std::string> subtype = closed.subtype;
    // A non-artifact frame holds hits only inside an outer artifact, which is still open here and
    // gives them its subtype.
    if (!closed.artifact) {
      const Frame *artifact = outermost_artifact();
      subtype = artifact ? artifact->subtype : std::nullopt;
    }
    for (const Hit &h : closed.hits) {
      ArtifactInBodyFinding f;
      f.page = page_;
      f.text_preview = first_n_chars(h.text, kHitChars);
      f.subtype = subtype;
      f.y_frac = h.y;
      f.notes = {{"fid", h.fid}, {"region", h.region}};
      raw_.push_back(std::move(f));
    }
  }

  int page_;
  const PageGeometry &geometry_;
  double top_, bottom_;
  std::vector<ArtifactInBodyFinding> &raw_;
  std::vector<Frame> frames_;
  int frame_count_ = 0;
  int region_ = 0;
  bool in_run_ = false;
  double last_ = 0.0; // the last hit's position, when it had one
  bool has_last_ = false;
};

// Hits of one page and region become one finding, in order of first appearance.
std::vector<ArtifactInBodyFinding> grouped(const std::vector<ArtifactInBodyFinding> &raw) {
  std::vector<ArtifactInBodyFinding> out;
  std::map<std::pair<int, int>, size_t> index;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<double>> ys;
  for (const ArtifactInBodyFinding &hit : raw) {
    // Keyed by page and region: the first hit of a key becomes the finding, and later hits add
    // text and positions.
    const int region = hit.notes["region"].get<int>();
    const auto [it, fresh] = index.emplace(std::pair{hit.page, region}, out.size());
    if (fresh) {
      out.push_back(hit);
      texts.emplace_back();
      ys.emplace_back();
    }
    texts[it->second].push_back(hit.text_preview);
    if (hit.y_frac) {
      ys[it->second].push_back(*hit.y_frac);
    }
  }
  for (size_t i = 0; i < out.size(); ++i) {
    std::string joined;
    for (const std::string &t : texts[i]) {
      joined += (joined.empty() ? "" : " ") + t;
    }
    out[i].text_preview = first_n_chars(joined, kGroupedChars);
    if (ys[i].empty()) {
      out[i].y_frac.reset();
    } else {
      double sum = 0;
      for (const double y : ys[i]) {
        sum += y;
      }
      // y_frac is the mean of the hits that have a position, e.g. 0.4 and 0.6 give 0.5; it is none
      // when no hit has one.
      out[i].y_frac = sum / static_cast<double>(ys[i].size());
    }
    // notes keep region and gain part_count, the number of merged hits; fid is dropped.
    out[i].notes = {{"region", out[i].notes["region"]}, {"part_count", texts[i].size()}};
  }
  return out;
}

} // namespace

// An empty subtype or y_frac becomes null.
Json ArtifactInBodyFinding::to_json() const {
  return {{"page", page},
          {"text_preview", text_preview},
          {"subtype", json_or_null(subtype)},
          {"y_frac", json_or_null(y_frac)},
          {"notes", notes}};
}

namespace {

// Runs `scan` over the content of every page asked for (every page without a set); a page
// that cannot be read is skipped, a file that cannot be opened gives nothing.
void for_each_page_content(const std::string &pdf_path, const std::optional<std::set<int>> &pages,
                           const std::function<void(const pdf::PageContent &)> &scan) {
  try {
    const auto reader = pdf::ContentReader::open(pdf_path);
    if (!reader) {
      return;
    }
    const int count = reader->page_count();
    for (int p = 1; p <= count; ++p) {
      // With a set, pages outside it are skipped before they are read.
      if (pages && !pages->count(p)) {
        continue;
      }
      const pdf::PageContent content = reader->read_page(p);
      if (content.ok) {
        scan(content);
      }
    }
  } catch (const std::exception &) {
    // an unreadable file gives fewer pages
  }
}

bool blank_text(std::string_view text) { return trim_ascii(text).empty(); }

// Joins the parts with single spaces and then collapses whitespace, so parts with their own spaces
// do not double them.
std::string joined_collapsed(const std::vector<std::string> &parts) {
  std::string joined;
  for (const std::string &part : parts) {
    if (!joined.empty()) {
      joined += ' ';
    }
    joined += part;
  }
  return pdf::collapse_whitespace(joined);
}

} // namespace

std::vector<ArtifactInBodyFinding> check_artifact_in_body(const std::string &pdf_path,
                                                          double top_margin, double bottom_margin,
                                                          bool group_regions) {
  std::vector<ArtifactInBodyFinding> raw;
  const std::vector<PageGeometry> geometry = page_geometries(pdf_path);
  for_each_page_content(pdf_path, std::nullopt, [&](const pdf::PageContent &content) {
    // Pages below 1 or beyond the geometry list are skipped.
    if (content.page < 1 || static_cast<size_t>(content.page) > geometry.size()) {
      return;
    }
    // A fresh scan for each page: frames, regions and runs never carry over, and region numbers
    // restart on every page.
    PageScan scan(content.page, geometry[static_cast<size_t>(content.page - 1)], top_margin,
                  bottom_margin, raw);
    for (const pdf::ContentEvent &e : content.events) {
      scan.event(e);
    }
  });
  // Without grouping, each hit is one finding whose notes hold fid and region.
  return group_regions ? grouped(raw) : raw;
}

std::map<int, std::string> artifact_text_by_page(const std::string &pdf_path,
                                                 const std::optional<std::set<int>> &pages) {
  std::map<int, std::string> out;
  for_each_page_content(pdf_path, pages, [&](const pdf::PageContent &content) {
    std::vector<bool> inside; // per open frame: inside an artifact
    std::vector<std::string> texts;
    for (const pdf::ContentEvent &e : content.events) {
      if (e.type == pdf::ContentEvent::Type::begin_marked) {
        // A frame is inside when it is an Artifact or was opened within one, so tags nested in an
        // artifact stay inside.
        inside.push_back(e.tag == "Artifact" || (!inside.empty() && inside.back()));
      } else if (e.type == pdf::ContentEvent::Type::end_marked) {
        if (!inside.empty()) {
          inside.pop_back();
        }
      } else if (e.type == pdf::ContentEvent::Type::text && !inside.empty() && inside.back() &&
                 !blank_text(e.text)) {
        texts.push_back(e.text);
      }
    }
    // A page whose artifact text collapses to nothing gets no entry.
    if (std::string text = joined_collapsed(texts); !text.empty()) {
      out[content.page] = std::move(text);
    }
  });
  return out;
}

std::map<int, std::vector<std::string>>
untagged_text_regions_by_page(const std::string &pdf_path,
                              const std::optional<std::set<int>> &pages) {
  std::map<int, std::vector<std::string>> out;
  // Consecutive non-blank texts outside all marked content form one region; the next non-blank
  // text inside marked content closes it.
  for_each_page_content(pdf_path, pages, [&](const pdf::PageContent &content) {
    int depth = 0;
    std::vector<std::string> region;
    std::vector<std::string> regions;
    const auto close_region = [&] {
      if (std::string text = joined_collapsed(region); !text.empty()) {
        regions.push_back(std::move(text));
      }
      region.clear();
    };
    for (const pdf::ContentEvent &e : content.events) {
      if (e.type == pdf::ContentEvent::Type::begin_marked) {
        ++depth;
      } else if (e.type == pdf::ContentEvent::Type::end_marked) {
        // Unmatched ends never drive the depth below 0.
        depth = depth > 0 ? depth - 1 : 0;
      } else if (e.type == pdf::ContentEvent::Type::text && !blank_text(e.text)) {
        if (depth == 0) {
          region.emplace_back(trim_ascii(e.text));
        } else {
          close_region();
        }
      }
    }
    // The region still open at the end of the page is closed here.
    close_region();
    if (!regions.empty()) {
      out[content.page] = std::move(regions);
    }
  });
  return out;
}

} // namespace zelvora::services
