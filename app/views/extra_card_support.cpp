/*
 * Turns loosely typed JSON findings into display text, whole numbers and page numbers, falling
 * back quietly whenever a field has the wrong type. It also fills placeholders and supplies the
 * CardContext that every card builder receives. value_text is the base conversion: member_text
 * wraps it, member_int and page_of build on the same defensive reads, and CardContext reads the
 * lookup caches under mvp_report.sections. CardContext holds a reference into the cached report,
 * so it must not outlive that report. Its note-text map is built on the first element_text call
 * that falls back to a note id, and is then reused.
 */
#include "extra_card_support.hpp"

#include "extra_cards.hpp"
#include "pdf/text_decode.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace zelvora::services::extra_cards {

namespace {

// A structure tree from a hostile file can be huge; the note lookup stops after this many
// elements (the sample then stays empty).
constexpr size_t kNoteLookupMaxNodes = 200000;

// The isfinite test comes first because floor(inf) equals inf, so infinity would otherwise count
// as whole. For example, 3.0 is whole, while 3.5 and NaN are not.
bool whole(double value) { return std::isfinite(value) && value == std::floor(value); }

} // namespace

// Integers keep their signedness, so unsigned values above LLONG_MAX still print exactly.
// Booleans, null, arrays and objects all give empty text, which member_text then treats as
// missing.
std::string value_text(const Json &value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? std::to_string(value.get<unsigned long long>())
                                      : std::to_string(value.get<long long>());
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The 1e15 bound keeps the cast inside long long and inside the range where a double holds
    // every integer exactly. So 4.0 becomes "4", while 1e20 goes to dump_json.
    if (whole(number) && std::fabs(number) < 1e15) {
      return std::to_string(static_cast<long long>(number));
    }
    return std::isfinite(number) ? dump_json(value) : std::string();
  }
  return {};
}

// A member that is present but holds empty text gets the fallback just as a missing one does.
// Whitespace-only text is not empty, so it is returned as is.
std::string member_text(const Json &map, const char *key, const std::string &fallback) {
  std::string text = value_text(json_member(map, key));
  return text.empty() ? fallback : text;
}

// Unsigned integers are clamped to LLONG_MAX. Finite floats below 1e15 in magnitude are truncated
// toward zero, so 2.9 gives 2 and -2.9 gives -2. Strings are trimmed and then parsed. Anything
// else, including a text that does not parse, gives the fallback.
long long member_int(const Json &map, const char *key, long long fallback) {
  const Json &value = json_member(map, key);
  if (value.is_number_integer()) {
    return value.is_number_unsigned()
               ? static_cast<long long>(std::min<unsigned long long>(
                     value.get<unsigned long long>(), static_cast<unsigned long long>(LLONG_MAX)))
               : value.get<long long>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    return std::isfinite(number) && std::fabs(number) < 1e15 ? static_cast<long long>(number)
                                                             : fallback;
  }
  if (value.is_string()) {
    const auto parsed = parse_int(trim_ascii(value.get_ref<const std::string &>()));
    return parsed ? *parsed : fallback;
  }
  return fallback;
}

// A missing or unreadable page becomes the fallback 0, which is rejected together with negatives
// and values above INT_MAX. For example, "3" gives 3, while 0 and 3000000000 give nothing.
std::optional<int> page_of(const Json &finding) {
  const long long page = member_int(finding, "page", 0);
  if (page < 1 || page > INT_MAX) {
    return std::nullopt;
  }
  return static_cast<int>(page);
}

// Scans left to right. At each '{' the names are tried in vector order and the first match wins,
// so a name that is a prefix of a later one must be listed after it. A '{' that matches no name is
// copied unchanged. For example, "{n} von {n}" with {n}=3 gives "3 von 3".
std::string fill(std::string_view text,
                 const std::vector<std::pair<std::string_view, std::string>> &values) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    if (text[at] == '{') {
      for (const auto &[name, value] : values) {
        // compare reads at most name.size() characters from `at`, so a name that would run past
        // the end of the text simply does not match.
        if (text.compare(at, name.size(), name) == 0) {
          out += value;
          at += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      out.push_back(text[at++]);
    }
  }
  return out;
}

std::optional<std::string> excerpt(std::string_view text) { return pdf::format_text_excerpt(text); }

// Callers also use this as a blankness test in conditions. The value it returns is the trimmed
// copy, not the original text.
std::optional<std::string> trimmed(std::string_view text) {
  const std::string_view t = trim_ascii(text);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

// "enabled" must compare equal to JSON true, and "findings" must be a non-empty array. The
// returned pointer points into `extras`, so it is valid only as long as `extras` is.
const Json *section_findings(const Json &extras, const char *key) {
  const Json &section = json_member(extras, key);
  const Json &findings = json_member(section, "findings");
  if (json_member(section, "enabled") != true || !findings.is_array() || findings.empty()) {
    return nullptr;
  }
  return &findings;
}

// The part check and both severity labels are resolved once here, so every card built with this
// context shares them.
CardContext::CardContext(const Json &cached, const ChecksText &t)
    : texts(t), pdfua2(_detect_pdfua_part(cached) == "2"),
      extra_label(t.ct("severity_labels.extra", "Zusatzprüfung")),
      error_label(t.ct("severity_labels.error", "Fehler")),
      sections_(json_member(json_member(cached, "mvp_report"), "sections")) {}

// Callers override severity, label, evidence class and texts where a card differs from these
// section defaults.
FindingItem CardContext::card(std::string id) const {
  FindingItem item;
  item.id = std::move(id);
  item.severity = "hint";
  item.severity_label = extra_label;
  item.section = "";
  item.repair_hint = "";
  item.belegklasse = "marktstandard";
  item.profile_visibility = {"basic", "strict"};
  item.not_in_dach = false;
  return item;
}

FindingLocation CardContext::location(const Json &finding, std::string detail) const {
  FindingLocation place;
  place.page = page_of(finding);
  place.detail = std::move(detail);
  place.hint = "";
  return place;
}

// The object-number lookup is tried first and only when the view cache is marked available. Text
// found there is returned untrimmed but must not be blank. Otherwise the lookup falls back to the
// note map, keyed by note_id.
std::optional<std::string> CardContext::element_text(const Json &finding) const {
  const std::string obj = member_text(finding, "obj_id");
  const Json &view = json_member(sections_, "view_lookup_cache");
  if (!obj.empty() && json_truthy(json_member(view, "available"))) {
    const Json &text =
        json_member(json_member(json_member(view, "struct_elements"), obj.c_str()), "text");
    if (text.is_string() && trimmed(text.get_ref<const std::string &>())) {
      return text.get<std::string>();
    }
  }
  const std::string id = member_text(finding, "note_id");
  if (id.empty()) {
    return std::nullopt;
  }
  // The map is created even when the tree is missing, so a later call never walks the tree again.
  // It is mutable so that this const method can fill it.
  if (!note_texts_) {
    // One walk over the stored tree collects the texts of every note that carries an /ID.
    note_texts_.emplace();
    std::vector<const Json *> stack{
        &json_member(json_member(sections_, "structure_tree_summary"), "tree")};
    size_t visited = 0;
    // Only object nodes count toward the limit. Children are pushed in reverse, so they pop in
    // document order and the walk is a depth-first pre-order.
    while (!stack.empty() && visited < kNoteLookupMaxNodes) {
      const Json &node = *stack.back();
      stack.pop_back();
      if (!node.is_object()) {
        continue;
      }
      ++visited;
      const std::string role = member_text(node, "role");
      // An explicit role is preferred, so a role-mapped element counts as a note by its role.
      const std::string type = role.empty() ? member_text(node, "structure_type") : role;
      const std::string note_id = member_text(json_member(node, "attributes"), "id");
      const Json &text = json_member(node, "text");
      if ((type == "Note" || type == "FENote") && !note_id.empty() && text.is_string() &&
          trimmed(text.get_ref<const std::string &>())) {
        // emplace does not overwrite, so when two notes share an /ID the first one in document
        // order keeps its text.
        note_texts_->emplace(note_id, text.get<std::string>());
      }
      const Json &children = json_member(node, "children");
      if (children.is_array()) {
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
          stack.push_back(&*it);
        }
      }
    }
  }
  const auto found = note_texts_->find(id);
  return found == note_texts_->end() ? std::nullopt : std::optional(found->second);
}

// The key has the form "page:index", for example "3:0". The annotation_text_cache is used when it
// is available and holds text for that key; otherwise the lookup falls back to
// view_lookup_cache.annotation_texts.
std::optional<std::string> CardContext::annotation_text(int page, long long index) const {
  const std::string key = std::to_string(page) + ":" + std::to_string(index);
  const Json &cache = json_member(sections_, "annotation_text_cache");
  const Json *text = &json_member(json_member(cache, "index"), key.c_str());
  if (!json_truthy(json_member(cache, "available")) || !text->is_string()) {
    const Json &view = json_member(sections_, "view_lookup_cache");
    text = &json_member(json_member(view, "annotation_texts"), key.c_str());
  }
  // Blank text is rejected whichever cache it came from.
  if (!text->is_string() || !trimmed(text->get_ref<const std::string &>())) {
    return std::nullopt;
  }
  return text->get<std::string>();
}

} // namespace zelvora::services::extra_cards
