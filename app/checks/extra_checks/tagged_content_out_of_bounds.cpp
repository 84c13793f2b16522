#include "tagged_content_out_of_bounds.hpp"

#include "pdf/content.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"

namespace zelvora::services {

namespace {

constexpr size_t kPreviewChars = 80;

std::optional<pdf::Box> box_of(const pdf::Object &array) {
  if (array.size() != 4) {
    return std::nullopt;
  }
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    v[i] = array.at(i).as_number().value_or(0);
  }
  pdf::Box box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
               std::max(v[1], v[3])};
  if (box.x1 - box.x0 <= 0 || box.y1 - box.y0 <= 0) {
    return std::nullopt; // no usable geometry
  }
  return box;
}

// The crop box, else the media box, of every page (nothing where neither is usable).
std::vector<std::optional<pdf::Box>> page_boxes(const std::string &pdf_path) {
  std::vector<std::optional<pdf::Box>> boxes;
  pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    for (int p = 1; p <= doc.page_count(); ++p) {
      const pdf::Object page = doc.page(p);
      auto box = box_of(page.get("CropBox"));
      boxes.push_back(box ? box : box_of(page.get("MediaBox")));
    }
  });
  return boxes;
}

struct Frame {
  bool artifact = false;
  bool mcid = false;
};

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

std::optional<std::string> readable_text(std::string_view text) {
  std::string kept;
  for (const char32_t c : utf8_to_u32(text)) {
    const bool printable = c == '\t' || (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0) &&
                                         c != 0x2028 && c != 0x2029 && c != 0xfeff);
    if (printable) {
      kept += u32_to_utf8(std::u32string(1, c));
    }
  }
  const std::string trimmed(trim_ascii(kept));
  const size_t length = utf8_length(trimmed);
  if (length < 3 || static_cast<double>(pdf::count_letters(trimmed)) < 0.15 * length) {
    return std::nullopt;
  }
  return trimmed;
}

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
    const std::vector<std::optional<pdf::Box>> boxes = page_boxes(pdf_path);
    const auto reader = pdf::ContentReader::open(pdf_path);
    if (!reader) {
      return out;
    }
    const int pages = std::min<int>(reader->page_count(), static_cast<int>(boxes.size()));
    for (int p = 1; p <= pages; ++p) {
      if (!boxes[static_cast<size_t>(p - 1)]) {
        continue; // without usable geometry nothing is out of bounds
      }
      const pdf::PageContent content = reader->read_page(p);
      if (content.ok) {
        check_page(content, *boxes[static_cast<size_t>(p - 1)], mode, out);
      }
    }
  } catch (const std::exception &) {
    // an unreadable file or page gives fewer findings
  }
  return out;
}

} // namespace zelvora::services
