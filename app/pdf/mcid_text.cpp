/*
 * Replays a page's content events to gather, per marked-content identifier, the text shown and the
 * first XObject drawn. A stack of frames mirrors nested marked content, each frame noting the form
 * XObject it opened in, while a second stack tracks form nesting. Text goes to the innermost frame
 * with an MCID, keyed by (form, MCID), so equal MCIDs inside forms stay apart from the page's own.
 * The joined texts are sanitised, trimmed and split into page and form maps at the end.
 */
#include "mcid_text.hpp"

#include "util/text.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace zelvora::pdf {

namespace {

struct Frame {
  std::optional<int> mcid;
  int form = 0; // object number of the form whose stream opened it; 0 for the page
};

struct Piece {
  std::string text;
  // Only the pen position where a run ended is read; the text stays empty.
  double end_x = 0, end_y = 0;
};

bool ends_blank(const std::string &s) {
  return !s.empty() && std::isspace(static_cast<unsigned char>(s.back()));
}
bool starts_blank(const std::string &s) {
  return !s.empty() && std::isspace(static_cast<unsigned char>(s.front()));
}

// Appends a run, with a blank where the pen jumped (new line, large gap, moved back).
void append_run(std::string &out, std::optional<Piece> &last, const ContentEvent &run) {
  // No blank is added before the first run of an MCID, or when either side already has whitespace
  // at the join.
  if (last && !out.empty() && !ends_blank(out) && !starts_blank(run.text)) {
    // A missing or zero font size falls back to 10. Example: size 12 gives a 3-unit threshold, so
    // a run starting 4 units from the previous end gets a blank and one 2 units away does not.
    const double size = run.font_size > 0 ? run.font_size : 10.0;
    const double jump = std::hypot(run.x - last->end_x, run.y - last->end_y);
    if (jump > 0.25 * size) {
      out.push_back(' ');
    }
  }
  out += run.text;
  last = Piece{std::string(), run.end_x, run.end_y};
}

} // namespace

McidMaps build_mcid_maps(const PageContent &content) {
  McidMaps maps;
  std::vector<Frame> stack;
  std::vector<int> forms; // object numbers of the forms being drawn
  std::map<std::pair<int, int>, std::optional<Piece>> last_piece;
  std::map<std::pair<int, int>, std::string> raw;

  for (const ContentEvent &e : content.events) {
    switch (e.type) {
    case ContentEvent::Type::begin_marked:
      stack.push_back({e.mcid, forms.empty() ? 0 : forms.back()});
      break;
    case ContentEvent::Type::end_marked:
      if (!stack.empty()) {
        stack.pop_back();
      }
      break;
    case ContentEvent::Type::begin_form:
      if (!stack.empty() && stack.back().mcid && !e.xobject_name.empty()) {
        // emplace keeps the first XObject of an MCID, so later draws under it are ignored.
        maps.xobject.emplace(*stack.back().mcid, e.xobject_name);
      }
      forms.push_back(e.objnum);
      break;
    case ContentEvent::Type::end_form:
      if (!forms.empty()) {
        forms.pop_back();
      }
      break;
    case ContentEvent::Type::image:
      if (!stack.empty() && stack.back().mcid && !e.xobject_name.empty() &&
          stack.back().form == 0) {
        maps.xobject.emplace(*stack.back().mcid, e.xobject_name);
      }
      break;
    case ContentEvent::Type::text: {
      const Frame *owner = nullptr;
      // Frames without an MCID (Span, Artifact) are passed over, so their text goes to the nearest
      // enclosing MCID.
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->mcid) {
          owner = &*it;
          break;
        }
      }
      if (!owner || e.text.empty()) {
        break;
      }
      const auto key = std::make_pair(owner->form, *owner->mcid);
      append_run(raw[key], last_piece[key], e);
      break;
    }
    case ContentEvent::Type::path:
      break;
    }
  }
  for (auto &[key, text] : raw) {
    std::string trimmed(trim_ascii(sanitize_utf8(text)));
    if (key.first == 0) {
      maps.text[key.second] = std::move(trimmed);
    } else {
      maps.form_text[key.first][key.second] = std::move(trimmed);
    }
  }
  return maps;
}

} // namespace zelvora::pdf
