/*
 * Builds the structure-tree view model from the cached check report. _build_structure picks the
 * stored tree section, hands its root to convert, and reads that same section's warnings to flag a
 * cut-off tree. convert walks the stored nodes recursively into StructureNode values, giving each
 * a path-like id and counting every node it converts. For each node it keeps the shown tag, a
 * filtered set of attributes, a text preview, the page, the image object and the content sequence.
 * _looks_garbled is used both for attribute values and for the node text.
 */
#include "structure_view.hpp"

#include "pdf/text_decode.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <set>

namespace zelvora::services {

namespace {

// Children of a node at this depth are not converted, so the deepest node kept is at depth 1000
// and the recursion of convert stays bounded.
constexpr size_t kMaxDepth = 1000; // deeper stored nodes are left out

// Display string for an attribute value: null gives "", a string is returned unchanged, an object
// or array is dumped and cut to 60 characters, and any other value uses its JSON form (2 gives
// "2", true gives "true").
std::string text_of(const Json &value) {
  if (value.is_null()) {
    return "";
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_object() || value.is_array()) {
    return first_n_chars(dump_json(value), 60);
  }
  return value.dump();
}

std::string lower(std::string text) { return ascii_lower(text); }

// Keys are compared after trimming and lowercasing, so a stored "ActualText" or " Alt " matches.
const std::set<std::string> &visible_attributes() {
  static const std::set<std::string> names = {"alt",        "abbr",       "lang",    "scope",
                                              "title",      "headers",    "summary", "expansion",
                                              "actualtext", "actual_text"};
  return names;
}

// Returns the first key that is present even when its value is null or of another type; callers
// check the type themselves. If "structure_type" holds a number, for example, "tag" is never
// consulted. A shared static null is returned when no key is present.
const Json &first_of(const Json &node, std::initializer_list<const char *> keys) {
  for (const char *key : keys) {
    if (node.contains(key)) {
      return node[key];
    }
  }
  static const Json null;
  return null;
}

// `count` is incremented once for every converted node, root included. The root gets `id` ("doc"),
// its object children get "doc-0", "doc-1" and so on; non-object children are skipped without
// using up an index.
StructureNode convert(const Json &node, const std::string &id, size_t depth, long long &count) {
  ++count;
  StructureNode out;
  out.id = id;
  const Json &stored_tag = first_of(node, {"structure_type", "tag", "type"});
  // A missing, non-string or empty stored tag becomes "Unknown"; a non-empty string role then
  // takes precedence over the stored tag.
  const std::string tag =
      stored_tag.is_string() && !stored_tag.get_ref<const std::string &>().empty()
          ? stored_tag.get<std::string>()
          : "Unknown";
  const Json &role = json_member(node, "role");
  out.tag = role.is_string() && !role.get_ref<const std::string &>().empty()
                ? role.get<std::string>()
                : tag;
  const Json &text = first_of(node, {"text", "text_preview"});
  // The collapsed text is used only to recognise ActualText that repeats the node's own text.
  const std::string normalised =
      text.is_string() ? pdf::collapse_whitespace(text.get<std::string>()) : "";
  // Attributes a reviewer cares about.
  const Json &attributes = json_member(node, "attributes");
  std::set<std::string> names;
  if (attributes.is_object()) {
    for (const auto &[name, value] : attributes.items()) {
      // Matching uses the trimmed, lowercased key, but the attribute is shown under its original
      // spelling.
      const std::string key = lower(std::string(trim_ascii(name)));
      if (!visible_attributes().count(key)) {
        continue;
      }
      std::string shown = pdf::collapse_whitespace(text_of(value));
      if (shown.empty()) {
        continue;
      }
      // An ActualText equal to the node text, ignoring case and after whitespace collapsing, adds
      // nothing and is dropped.
      if ((key == "actualtext" || key == "actual_text") && lower(shown) == lower(normalised)) {
        continue;
      }
      // Garbled values stay listed but their text is replaced by a warning label.
      if (_looks_garbled(shown)) {
        shown = "⚠ Kodierung unklar";
      }
      out.attributes.push_back({name, shown});
      names.insert(lower(name));
    }
    // Table structure attributes arrive as an array of entries, each with a "values" object; only
    // the five names below are taken from it.
    const Json &structure = json_member(attributes, "structure_attributes");
    std::vector<std::pair<std::string, std::string>> found;
    if (structure.is_array()) {
      for (const Json &entry : structure) {
        const Json &values = json_member(entry, "values");
        if (!values.is_object()) {
          continue;
        }
        static const std::set<std::string> kStructureNames = {"Scope", "Headers", "ColSpan",
                                                              "RowSpan", "ID"};
        for (const auto &[name, v] : values.items()) {
          if (!kStructureNames.count(name) || v.is_null()) {
            continue;
          }
          const std::string shown = pdf::collapse_whitespace(text_of(v));
          const bool span = name == "ColSpan" || name == "RowSpan";
          // A ColSpan or RowSpan of 1 (or 1.0) is the default and is not shown.
          if (shown.empty() || (span && (shown == "1" || shown == "1.0"))) {
            continue;
          }
          // Across all entries, the first value found for a name wins.
          if (std::none_of(found.begin(), found.end(),
                           [&name = name](const auto &f) { return f.first == name; })) {
            found.emplace_back(name, shown);
          }
        }
      }
    }
    // A structure attribute is added only when no visible attribute of the same name, compared
    // case-insensitively, was shown already. A shown "scope" therefore hides "Scope".
    for (const auto &[name, value] : found) {
      if (!names.count(lower(name))) {
        out.attributes.push_back({name, value});
      }
    }
  }
  // The preview keeps the raw, uncollapsed text and is left empty when the text looks garbled.
  if (text.is_string() && !_looks_garbled(text.get<std::string>())) {
    out.text_preview = text.get<std::string>();
  }
  if (const Json &page = json_member(node, "page"); page.is_number_integer()) {
    out.page = page.get<int>();
  }
  if (const Json &image = json_member(node, "image_xobject");
      image.is_string() && !image.get_ref<const std::string &>().empty()) {
    out.image_xobject = image.get<std::string>();
  }
  out.misplaced_image = json_truthy(json_member(node, "misplaced_image"));
  if (const Json &seq = json_member(node, "content_seq"); seq.is_array() && !seq.empty()) {
    out.content_seq = std::vector<Json>(seq.begin(), seq.end());
  }
  // "children" is preferred whenever the key exists, even if its value is not an array; "kids" is
  // read only when "children" is absent.
  const Json &children = node.contains("children") ? node["children"] : json_member(node, "kids");
  if (children.is_array() && depth < kMaxDepth) {
    size_t i = 0;
    for (const Json &child : children) {
      if (child.is_object()) {
        out.children.push_back(convert(child, id + "-" + std::to_string(i++), depth + 1, count));
      }
    }
  }
  return out;
}

} // namespace

bool _looks_garbled(std::string_view text) {
  const std::u32string chars = utf8_to_u32(trim_ascii(text));
  if (chars.size() < 6) {
    return false;
  }
  // For example, 10 characters with 4 in these ranges give 4 > 3.0 and count as garbled; 3 of 10
  // do not, because the share must be strictly above 30 %.
  const auto cjk = std::count_if(chars.begin(), chars.end(), [](char32_t c) {
    return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
  });
  return static_cast<double>(cjk) > 0.3 * static_cast<double>(chars.size());
}

StructureViewModel _build_structure(const Json &cached, const ChecksText &texts) {
  StructureViewModel view;
  const Json &mvp = json_member(cached, "mvp_report");
  const Json &sections = json_member(mvp, "sections");
  // Any profile other than "basic" or "strict", including a missing one, falls back to "basic".
  view.active_profile = json_member(cached, "active_profile").is_string()
                            ? cached["active_profile"].get<std::string>()
                            : "basic";
  if (view.active_profile != "basic" && view.active_profile != "strict") {
    view.active_profile = "basic";
  }
  view.active_profile_label = texts.profile_label(view.active_profile);
  const Json &summary_name = json_member(json_member(sections, "file_summary"), "file_name");
  const Json &pdf_name = json_member(cached, "pdf_name");
  // The summary's file name wins over pdf_name; when neither is a non-empty string, "(unbenannt)"
  // is shown.
  view.file_name = summary_name.is_string() && !summary_name.get_ref<const std::string &>().empty()
                       ? summary_name.get<std::string>()
                   : pdf_name.is_string() && !pdf_name.get_ref<const std::string &>().empty()
                       ? pdf_name.get<std::string>()
                       : "(unbenannt)";
  // `section` follows the tree that is chosen, so the warnings below are read from the section the
  // tree came from. structure_tree_summary.tree is tried first, then structure_tree.tree, then
  // structure_tree.root.
  const Json *section = &json_member(sections, "structure_tree_summary");
  const Json *tree = &json_member(*section, "tree");
  if (!tree->is_object()) {
    section = &json_member(sections, "structure_tree");
    tree = json_member(*section, "tree").is_object() ? &json_member(*section, "tree")
                                                     : &json_member(*section, "root");
  }
  // Without a stored tree, the view shows a single Document root and counts one node.
  if (!tree->is_object()) {
    view.root = StructureNode{"doc", "Document"};
    view.total_nodes = 1;
    return view;
  }
  long long count = 0;
  view.root = convert(*tree, "doc", 0, count);
  view.total_nodes = count;
  // The first string warning that mentions any of the markers, after lowercasing, marks the tree
  // as cut off. The summary's node_count, when it is an integer, records where the cut was made,
  // and the scan stops at that warning.
  const Json &warnings = json_member(*section, "warnings");
  if (warnings.is_array()) {
    for (const Json &w : warnings) {
      if (!w.is_string()) {
        continue;
      }
      const std::string text = ascii_lower(w.get<std::string>());
      if (text.find("max_nodes") != std::string::npos ||
          text.find("abgebrochen") != std::string::npos ||
          text.find("truncated") != std::string::npos) {
        view.truncated = true;
        const Json &nodes = json_member(json_member(*section, "summary"), "node_count");
        if (nodes.is_number_integer()) {
          view.truncated_at = nodes.get<long long>();
        }
        break;
      }
    }
  }
  return view;
}

} // namespace zelvora::services
