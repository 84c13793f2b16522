/*
 * Shared helpers for the link checks: resolving a Link annotation's destination to an explicit
 * array, bounded walks below structure elements, and per-page positioned text.
 * DestinationResolver::of_link reads /Dest or a GoTo action's /D, and named values go through
 * lookup, which tries the catalog's /Dests dictionary and then a name-tree map built on first use.
 * PageTextCache opens one content reader lazily and interprets each requested page once, deriving
 * fragments, MCID tops and baseline lines; the line text comes from join_fragments. closest_line
 * and leading_code then work on those lines.
 */
#include "link_destination_support.hpp"

#include "pdf/page_identity.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace zelvora::services {

namespace {

// The key a name or string destination is filed under (raw bytes), and its readable form.
std::optional<std::pair<std::string, std::string>> ldsup_destination_name(const pdf::Object &v) {
  // A name serves as both key and display text; a string keeps its raw bytes as the key so lookup
  // matches byte for byte, and only the display form is decoded.
  if (v.is_name()) {
    return std::pair{v.name(), sanitize_utf8(v.name())};
  }
  if (v.is_string()) {
    return std::pair{v.bytes(), pdf::decode_pdf_bytes(v.bytes())};
  }
  return std::nullopt;
}

// An entry of a destination dictionary or name tree as its array: the array itself or the /D
// of a dictionary; null for anything else.
pdf::Object ldsup_entry_array(const pdf::Object &entry) {
  if (entry.is_array()) {
    return entry;
  }
  if (entry.is_dict()) {
    if (const pdf::Object d = entry.get("D"); d.is_array()) {
      return d;
    }
  }
  return pdf::Object();
}

bool ldsup_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool ldsup_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ldsup_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

LinkDestination DestinationResolver::of_link(const pdf::Object &annotation) const {
  LinkDestination out;
  if (!annotation.is_dict()) {
    return out;
  }
  pdf::Object value = annotation.get("Dest");
  // /Dest wins over /A: the action is read only when /Dest is absent, and only a GoTo action
  // yields a destination; any other action leaves kind none.
  if (value.is_null()) {
    const pdf::Object action = annotation.get("A");
    if (!action.is_dict() || action.get("S").name() != "GoTo") {
      return out;
    }
    value = action.get("D");
    // /SD is recorded only on the action path, so an annotation with its own /Dest never gets a
    // structure destination.
    if (const pdf::Object sd = action.get("SD"); sd.is_array()) {
      out.structure = sd;
    }
  }
  if (const auto name = ldsup_destination_name(value)) {
    out.named = true;
    out.name = name->second;
    out.array = ldsup_entry_array(lookup(name->first));
  } else {
    out.array = ldsup_entry_array(value);
  }
  // Kind is resolved only when an array came out; a name not found, or an entry that is neither an
  // array nor a dictionary with an array /D, gives unresolved.
  out.kind =
      out.array.is_array() ? LinkDestination::Kind::resolved : LinkDestination::Kind::unresolved;
  return out;
}

pdf::Object DestinationResolver::resolve(const pdf::Object &destination) const {
  if (const auto name = ldsup_destination_name(destination)) {
    return ldsup_entry_array(lookup(name->first));
  }
  return ldsup_entry_array(destination);
}

pdf::Object DestinationResolver::lookup(const std::string &key) const {
  // Returning early here keeps key.front() below from being called on an empty string.
  if (key.empty()) {
    return pdf::Object();
  }
  // A key with a leading slash is also tried without it: "/Ch1" tries "/Ch1" and then "Ch1"; a key
  // of just "/" leaves an empty bare key, which is skipped.
  const std::string bare = key.front() == '/' ? key.substr(1) : key;
  const pdf::Object catalog = doc_.catalog();
  if (const pdf::Object dests = catalog.get("Dests"); dests.is_dict()) {
    for (const std::string &k : {key, bare}) {
      if (!k.empty()) {
        if (pdf::Object found = dests.get(k); !found.is_null()) {
          return found;
        }
      }
    }
  }
  // The name tree is read only on the first lookup that misses /Dests; tree_ is mutable so const
  // calls fill and share it, and an empty tree still counts as read.
  if (!tree_) {
    tree_ = std::make_unique<std::map<std::string, pdf::Object>>();
    pdf::for_each_name_tree_entry(
        catalog.get("Names").get("Dests"),
        [&](const std::string &k, const pdf::Object &value) {
          tree_->emplace(k, value); // the first of two equal keys wins
          return true;
        },
        nullptr, DEST_NAME_TREE_MAX_DEPTH);
  }
  // Trying the key, the bare key and the slashed bare key lets "Ch1" and "/Ch1" find each other's
  // entries.
  for (const std::string &k : {key, bare, "/" + bare}) {
    if (const auto it = tree_->find(k); it != tree_->end()) {
      return it->second;
    }
  }
  return pdf::Object();
}

std::string destination_fit_type(const pdf::Object &array) {
  // Element 1 of an explicit destination is the fit name; the slash is put back so callers compare
  // against "/XYZ" or "/Fit".
  const pdf::Object fit = array.at(1);
  return fit.is_name() ? "/" + fit.name() : std::string();
}

std::optional<int> destination_page(const pdf::Document &doc, const pdf::Object &array) {
  const pdf::Object target = array.at(0);
  return target.is_dict() ? doc.page_number(target) : std::nullopt;
}

std::optional<double> destination_top(const pdf::Object &array) {
  if (destination_fit_type(array) != "/XYZ") {
    return std::nullopt;
  }
  // In [page /XYZ left top zoom] the top is element 3.
  return array.at(3).as_number();
}

std::optional<std::array<double, 4>> annotation_rect(const pdf::Object &annotation) {
  const pdf::Object rect = annotation.get("Rect");
  if (rect.size() != 4) {
    return std::nullopt;
  }
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    const auto v = rect.at(i).as_number();
    // One missing, non-numeric or non-finite coordinate discards the whole rectangle.
    if (!v || !std::isfinite(*v)) {
      return std::nullopt;
    }
    out[i] = *v;
  }
  return out;
}

void for_each_struct_descendant(const pdf::Object &element, int max_levels,
                                const std::function<bool(const pdf::Object &, int)> &visit) {
  struct Frame {
    std::vector<pdf::Object> kids;
    size_t next;
    int level; // of the kids
  };
  // An explicit stack replaces recursion; each frame holds a kid list and the index of the next
  // kid, and max_levels below 1 visits nothing.
  std::vector<Frame> stack;
  if (max_levels >= 1) {
    stack.push_back({element.get("K").as_list(), 0, 1});
  }
  std::set<int> seen;
  // The start element is marked seen so a kid pointing back to it is skipped; only indirect
  // objects are tracked, so a direct dictionary is visited wherever it occurs.
  if (element.is_indirect()) {
    seen.insert(element.objnum());
  }
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next >= frame.kids.size()) {
      stack.pop_back();
      continue;
    }
    const pdf::Object kid = frame.kids[frame.next++];
    const int level = frame.level;
    if (!kid.is_dict() || (kid.is_indirect() && !seen.insert(kid.objnum()).second)) {
      continue;
    }
    // A false from visit ends the whole walk, not only the current branch.
    if (!visit(kid, level)) {
      return;
    }
    if (level < max_levels && !kid.has_type("MCR") && !kid.has_type("OBJR")) {
      // `frame` is not touched after this push; the next iteration reads stack.back() again.
      stack.push_back({kid.get("K").as_list(), 0, level + 1}); // invalidates `frame`
    }
  }
}

std::string struct_role(const pdf::Object &element, const pdf::RoleMap &roles) {
  return roles.resolve_chain(element.get("S").name_or_string().value_or(""));
}

std::vector<int> page_objnums(const pdf::Document &doc) {
  std::vector<int> out;
  out.reserve(static_cast<size_t>(doc.page_count()));
  for (int p = 1; p <= doc.page_count(); ++p) {
    out.push_back(doc.page(p).objnum());
  }
  return out;
}

PageTextCache::PageTextCache(std::string pdf_path, std::vector<int> page_objnums)
    : path_(std::move(pdf_path)), page_objnums_(std::move(page_objnums)) {}

PageTextCache::~PageTextCache() = default;

const PageTextFacts &PageTextCache::page(int page_1based) {
  if (const auto it = pages_.find(page_1based); it != pages_.end()) {
    return it->second;
  }
  // The entry is created before reading, so a page that fails stays cached as empty facts and is
  // never read again; std::map keeps the reference valid.
  PageTextFacts &facts = pages_[page_1based];
  // The reader is opened at most once; if opening fails, reader_ stays empty and every later page
  // gets empty facts.
  if (!opened_) {
    opened_ = true;
    reader_ = pdf::ContentReader::open(path_);
  }
  if (!reader_ || page_1based < 1 || static_cast<size_t>(page_1based) > page_objnums_.size()) {
    return facts;
  }
  const int content_page = pdf::content_page_for_objnum(
      *reader_, page_objnums_[static_cast<size_t>(page_1based - 1)], page_1based);
  if (content_page <= 0) {
    return facts;
  }
  const pdf::PageContent content = reader_->read_page(content_page);
  if (!content.ok) {
    return facts;
  }
  // Each begin pushes its MCID or nothing, each end pops, so the stack mirrors the nesting; an end
  // without a begin is ignored.
  std::vector<std::optional<int>> marked; // MCID of each open marked-content sequence
  for (const pdf::ContentEvent &e : content.events) {
    if (e.type == pdf::ContentEvent::Type::begin_marked) {
      marked.push_back(e.mcid);
    } else if (e.type == pdf::ContentEvent::Type::end_marked && !marked.empty()) {
      marked.pop_back();
    }
    if (e.type != pdf::ContentEvent::Type::text) {
      continue;
    }
    // Only text with glyphs counts toward a top, and it goes to the innermost open sequence that
    // has an MCID, passing over those without one.
    if (e.glyphs > 0) {
      const auto owner = std::find_if(marked.rbegin(), marked.rend(),
                                      [](const std::optional<int> &m) { return m.has_value(); });
      if (owner != marked.rend()) {
        // Repeated text in one MCID keeps the largest y: origins at 700 and 712 leave 712.
        const auto [it, fresh] = facts.mcid_top.emplace(**owner, e.y);
        if (!fresh) {
          it->second = std::max(it->second, e.y);
        }
      }
    }
    if (!e.text.empty()) {
      facts.fragments.push_back({e.text, e.x, e.y, e.end_x, e.end_y, e.font_size});
    }
  }
  // Lines: the fragments of one baseline, left to right.
  std::map<long long, size_t> line_of_key;
  std::vector<std::pair<long long, std::vector<const TextFragment *>>> groups;
  for (const TextFragment &f : facts.fragments) {
    // Baselines group by y rounded to tenths: 700.04 and 700.02 share key 7000, while 700.06 gets
    // 7001. groups keeps first-drawn order and line_of_key finds a group by its key.
    const long long key = std::llround(f.y * 10.0);
    const auto [it, fresh] = line_of_key.emplace(key, groups.size());
    if (fresh) {
      groups.push_back({key, {}});
    }
    // The pointers into facts.fragments stay valid because that vector is no longer appended to.
    groups[it->second].second.push_back(&f);
  }
  for (auto &[key, members] : groups) {
    // stable_sort keeps drawing order among fragments with equal x.
    std::stable_sort(members.begin(), members.end(),
                     [](const TextFragment *a, const TextFragment *b) { return a->x < b->x; });
    std::string text = join_fragments(members);
    if (!text.empty()) {
      facts.lines.push_back({static_cast<double>(key) / 10.0, std::move(text)});
    }
  }
  return facts;
}

std::string join_fragments(const std::vector<const TextFragment *> &fragments) {
  std::string out;
  const TextFragment *last = nullptr;
  for (const TextFragment *f : fragments) {
    // A blank is considered only between two non-blank sides, so existing white space is never
    // doubled.
    if (last && !out.empty() && !ldsup_blank(out.back()) && !f->text.empty() &&
        !ldsup_blank(f->text.front())) {
      const double size = f->size > 0 ? f->size : 10.0;
      // The threshold is a quarter of the font size, with 10 assumed when the size is unknown: at
      // size 12, a jump from end (100,700) to start (104,700) is 4, which exceeds 3, so a blank
      // goes in.
      if (std::hypot(f->x - last->end_x, f->y - last->end_y) > 0.25 * size) {
        out.push_back(' ');
      }
    }
    out += f->text;
    last = f;
  }
  return pdf::collapse_whitespace(sanitize_utf8(out));
}

const PageLine *closest_line(const std::vector<PageLine> &lines, double y, double within) {
  const PageLine *best = nullptr;
  double best_distance = 0;
  for (const PageLine &line : lines) {
    const double distance = std::abs(line.y - y);
    // Because of `<=`, a later line at equal distance replaces the earlier one.
    if (distance <= within && (!best || distance <= best_distance)) {
      best = &line;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<LineCode> leading_code(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && ldsup_blank(line[i])) {
    ++i;
  }
  LineCode code;
  // Letters are upper-cased as they are read; more than three, as in "ABCD12", rejects the line.
  while (i < line.size() && ldsup_letter(line[i])) {
    code.letters.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
    ++i;
  }
  if (code.letters.empty() || code.letters.size() > 3) {
    return std::nullopt;
  }
  // At most one space may separate letters and digits: "DIN 18040" gives DIN/18040, while "DIN
  // 18040" gives no code.
  if (i < line.size() && line[i] == ' ') {
    ++i;
  }
  while (i < line.size() && ldsup_digit(line[i])) {
    code.digits.push_back(line[i++]);
  }
  // Only 2 to 5 digits are accepted; what follows them is not checked, so "E0009x" still yields
  // E/0009.
  if (code.digits.size() < 2 || code.digits.size() > 5) {
    return std::nullopt;
  }
  return code;
}

} // namespace zelvora::services
