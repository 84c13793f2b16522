/*
 * Reports text shown inside tagged marked content whose origin lies beyond the page box by more
 * than the tolerance. The public check pairs each page's box from the page geometries with that
 * page's content events. check_page keeps a stack of open marked-content sections, filters each
 * text event through counts for the chosen mode, and lets side_of name the side that was crossed.
 * Each finding also holds the origin as fractions of the box's width and height.
 */
#include "tagged_content_out_of_bounds.hpp"

#include "pdf/content.hpp"
#include "page_geometry.hpp"
#include "util/text.hpp"

namespace zelvora::services {

namespace {

constexpr size_t kPreviewChars = 80;

struct Frame {
  bool artifact = false;
  bool mcid = false;
};

// "all" accepts even text outside any marked content. The other modes need at least one open
// section and reject the text if any enclosing section, not only the innermost, is an Artifact.
// "mcid" also needs an MCID on some enclosing section.
bool counts(const std::vector<Frame> &frames, const std::string &mode) {
  if (mode == "all") {
    return true;
  }
  if (frames.empty()) {
    return false;
  }
  bool artifact = false, mcid = false;
  for (const Frame &f : frames) {
    artifact |= f.artifact;
    mcid |= f.mcid;
  }
  return !artifact && (mode == "nonartifact" || mcid);
}

// The sides are tested in a fixed order and the first hit wins, so a point beyond a corner reports
// the horizontal side. Example: for a box from x 0 to 600 the tolerance is 6, so x = -7 gives
// "links" and x = -5 gives nothing.
std::optional<std::string> side_of(double x, double y, const pdf::Box &box) {
  const double tol_x = OUT_OF_BOUNDS_TOLERANCE * (box.x1 - box.x0);
  const double tol_y = OUT_OF_BOUNDS_TOLERANCE * (box.y1 - box.y0);
  if (x < box.x0 - tol_x) {
    return "links";
  }
  if (x > box.x1 + tol_x) {
    return "rechts";
  }
  if (y < box.y0 - tol_y) {
    return "unten";
  }
  if (y > box.y1 + tol_y) {
    return "oben";
  }
  return std::nullopt;
}

void check_page(const pdf::PageContent &content, const pdf::Box &box, const std::string &mode,
                std::vector<OutOfBoundsFinding> &out) {
  std::vector<Frame> frames;
  for (const pdf::ContentEvent &e : content.events) {
    switch (e.type) {
    case pdf::ContentEvent::Type::begin_marked:
      frames.push_back({e.tag == "Artifact", e.mcid.has_value()});
      break;
    case pdf::ContentEvent::Type::end_marked:
      // An end without a matching begin is ignored, so the stack never underflows.
      if (!frames.empty()) {
        frames.pop_back();
      }
      break;
    case pdf::ContentEvent::Type::text: {
      if (!counts(frames, mode)) {
        break;
      }
      const auto text = readable_text(e.text);
      const auto side = text ? side_of(e.x, e.y, box) : std::nullopt;
      if (side) {
        // Fractions outside 0 to 1 show the overshoot: x = -30 in a box from 0 to 600 gives -0.05.
        out.push_back({content.page, first_n_chars(*text, kPreviewChars), *side,
                       (e.x - box.x0) / (box.x1 - box.x0), (e.y - box.y0) / (box.y1 - box.y0)});
      }
      break;
    }
    default:
      break;
    }
  }
}

} // namespace

Json OutOfBoundsFinding::to_json() const {
  return {{"page", page},
          {"text_preview", text_preview},
          {"side", side},
          {"x_frac", json_or_null(x_frac)},
          {"y_frac", json_or_null(y_frac)},
          {"notes", Json::object()}};
}

std::vector<OutOfBoundsFinding> check_tagged_content_out_of_bounds(const std::string &pdf_path,
                                                                   const std::string &mode) {
  std::vector<OutOfBoundsFinding> out;
  try {
    const std::vector<PageGeometry> pages_geometry = page_geometries(pdf_path);
    const auto reader = pdf::ContentReader::open(pdf_path);
    if (!reader) {
      return out;
    }
    // Only pages with both content and geometry are visited, so the geometry index stays in range.
    const int pages = std::min<int>(reader->page_count(), static_cast<int>(pages_geometry.size()));
    for (int p = 1; p <= pages; ++p) {
      const std::optional<pdf::Box> &box = pages_geometry[static_cast<size_t>(p - 1)].box;
      if (!box) {
        continue; // without usable geometry nothing is out of bounds
      }
      const pdf::PageContent content = reader->read_page(p);
      if (content.ok) {
        check_page(content, *box, mode, out);
      }
    }
  } catch (const std::exception &) {
    // an unreadable file or page gives fewer findings
  }
  return out;
}

} // namespace zelvora::services
