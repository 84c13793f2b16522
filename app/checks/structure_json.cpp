/*
 * Converts extracted structure trees and their attribute values to and from JSON, and summarizes
 * finished trees. There are two output paths with the same fields. node_to_json and
 * extraction_to_json build a Json object, while append_node_json and extraction_to_json_text write
 * text straight into a string, so a field added to one must be added to the other. node_from_json
 * reads the object form back and tolerates missing or mistyped fields. The node walks in
 * node_to_json, append_node_json, node_from_json and summarize_tree use explicit stacks, so tree
 * depth is not bounded by the call stack.
 */
#include "structure_json.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace zelvora::services {

namespace {

using pdf::StructureNode;
using pdf::Value;

// Effective types that mark a table. A P anywhere beneath one of them is not counted as an empty
// body paragraph.
const std::set<std::string> kTableTypes = {"Table", "THead", "TBody", "TFoot", "TR", "TH", "TD"};
// Effective types that are reported, in walk order, in heading_sequence.
const std::set<std::string> kHeadingTypes = {"H", "H1", "H2", "H3", "H4", "H5", "H6"};

// nullopt and whitespace-only text both count as blank.
bool has_non_blank(const std::optional<std::string> &text) {
  return text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    // For E0 the second byte must be A0..BF, which excludes overlong three-byte forms. For ED it
    // must be 80..9F, which excludes surrogates. F0 needs 90..BF and F4 needs 80..8F, so four-byte
    // forms stay within U+10000..U+10FFFF.
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      low = c == 0xE0 ? 0xA0 : 0x80;
      high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      low = c == 0xF0 ? 0x90 : 0x80;
      high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      // C0, C1, F5..FF and stray continuation bytes 80..BF are rejected as lead bytes.
      return false;
    }
    // A sequence cut off by the end of the text is rejected before its bytes are read.
    if (i + length > text.size()) {
      return false;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) {
      return false;
    }
    for (size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// A string literal as dump_json writes it. Well-formed text is escaped here; ill-formed text
// goes through the JSON library, whose replacement of bad bytes the stored reports show.
void append_text(std::string &out, const std::string &text) {
  if (!is_valid_utf8(text)) {
    out += dump_json(Json(text));
    return;
  }
  append_json_escaped(out, text);
}

} // namespace

// Maps each Value type onto the matching Json type, recursing into lists and maps. Map keys become
// object keys.
Json value_to_json(const Value &value) {
  switch (value.type()) {
  case Value::Type::null:
    return nullptr;
  case Value::Type::boolean:
    return value.as_bool();
  case Value::Type::integer:
    return value.as_integer();
  case Value::Type::real:
    return value.as_real();
  case Value::Type::text:
    return value.as_text();
  case Value::Type::list: {
    Json out = Json::array();
    out.get_ref<Json::array_t &>().reserve(value.size());
    for (const Value &item : value.as_list()) {
      out.push_back(value_to_json(item));
    }
    return out;
  }
  case Value::Type::map: {
    Json out = Json::object();
    for (const auto &[key, member] : value.as_map()) {
      out[key] = value_to_json(member);
    }
    return out;
  }
  }
  // Reached only if type() returns a value outside the listed cases.
  return nullptr;
}

// The reverse of value_to_json. JSON null, and any type not listed, falls to the default and
// becomes a null Value.
Value value_from_json(const Json &json) {
  switch (json.type()) {
  case Json::value_t::boolean:
    return json.get<bool>();
  case Json::value_t::number_integer:
    return json.get<long long>();
  case Json::value_t::number_unsigned: {
    const auto number = json.get<unsigned long long>();
    // Unsigned numbers above LLONG_MAX cannot fit a signed integer and become doubles, losing
    // exactness (2^63 becomes 9.223372036854776e18). Smaller ones stay integers.
    if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return static_cast<double>(number);
    }
    return static_cast<long long>(number);
  }
  case Json::value_t::number_float:
    return json.get<double>();
  case Json::value_t::string:
    return json.get<std::string>();
  case Json::value_t::array: {
    Value::List list;
    list.reserve(json.size());
    for (const Json &item : json) {
      list.push_back(value_from_json(item));
    }
    return list;
  }
  case Json::value_t::object: {
    Value map = Value::map();
    for (const auto &[key, member] : json.items()) {
      map[key] = value_from_json(member);
    }
    return map;
  }
  default:
    return nullptr;
  }
}

// Serializes a Value straight into `out` without building a Json. Text and map keys go through
// append_text, so ill-formed UTF-8 comes out as dump_json would write it.
void append_value_json(std::string &out, const Value &value) {
  switch (value.type()) {
  case Value::Type::null:
    out += "null";
    return;
  case Value::Type::boolean:
    out += value.as_bool() ? "true" : "false";
    return;
  case Value::Type::integer:
    out += std::to_string(value.as_integer());
    return;
  case Value::Type::real:
    out += dump_json(Json(value.as_real())); // the library's shortest round-trip form
    return;
  case Value::Type::text:
    append_text(out, value.as_text());
    return;
  case Value::Type::list: {
    out.push_back('[');
    // A comma is written before every item except the first.
    bool first = true;
    for (const Value &item : value.as_list()) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      append_value_json(out, item);
    }
    out.push_back(']');
    return;
  }
  case Value::Type::map: {
    out.push_back('{');
    bool first = true;
    for (const auto &[key, member] : value.as_map()) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      append_text(out, key);
      out.push_back(':');
      append_value_json(out, member);
    }
    out.push_back('}');
    return;
  }
  }
}

// Walks depth-first in document order, since children are pushed in reverse so the first child
// pops first. It counts raw and effective types, records the deepest level, the first
// `sample_paths_limit` paths, the headings in order and the empty body paragraphs. A null root
// yields a null root type, zero counts and empty lists.
Json summarize_tree(const StructureNode *root, size_t sample_paths_limit) {
  Json summary = Json::object();
  summary["root_structure_type"] = root ? Json(root->structure_type) : Json(nullptr);
  summary["root_children_count"] = root ? root->children.size() : 0;
  Json raw_counts = Json::object();
  Json effective_counts = Json::object();
  int max_depth = 0;
  Json paths = Json::array();
  Json headings = Json::array();
  int empty_p = 0;
  struct Item {
    const StructureNode *node;
    std::string path;
    int depth;
    bool below_table;
  };
  std::vector<Item> stack;
  if (root) {
    // The root is at depth 0 and its path is its own type, e.g. "Document". A child P then gets
    // "Document/P" at depth 1.
    stack.push_back({root, root->structure_type, 0, false});
  }
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const StructureNode &node = *item.node;
    max_depth = std::max(max_depth, item.depth);
    // value(key, 0) starts a missing counter at zero.
    raw_counts[node.structure_type] = raw_counts.value(node.structure_type, 0) + 1;
    const std::string &effective = node.effective_type();
    // A node with an empty effective type is counted only in the raw counts.
    if (!effective.empty()) {
      effective_counts[effective] = effective_counts.value(effective, 0) + 1;
    }
    if (paths.size() < sample_paths_limit) {
      paths.push_back(item.path);
    }
    if (kHeadingTypes.count(effective)) {
      headings.push_back(Json{{"tag", effective}, {"depth", item.depth}});
    }
    // An empty P has no non-blank text, no children and no MCIDs, and lies outside any table
    // element.
    if (effective == "P" && !item.below_table && !has_non_blank(node.text) &&
        node.children.empty() && node.mcids.empty()) {
      ++empty_p;
    }
    // Once the node or any ancestor is a table type, every descendant inherits below_table.
    const bool child_below = item.below_table || kTableTypes.count(effective) > 0;
    // Paths only while samples are wanted: in a deep tree they grow with the depth, and
    // building one per node would take time in the square of it.
    const bool want_paths = paths.size() < sample_paths_limit;
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      std::string path;
      // When the samples are full, children get empty paths. These are never read, because
      // paths.size() only grows.
      if (want_paths) {
        path = item.path.empty() ? it->structure_type : item.path + "/" + it->structure_type;
      }
      stack.push_back({&*it, std::move(path), item.depth + 1, child_below});
    }
  }
  summary["structure_type_counts"] = std::move(raw_counts);
  summary["effective_type_counts"] = std::move(effective_counts);
  summary["max_depth_observed"] = max_depth;
  summary["sample_paths"] = std::move(paths);
  summary["heading_sequence"] = std::move(headings);
  summary["empty_p_in_body_count"] = empty_p;
  return summary;
}

namespace {

// {"t": text} for a text run, {"c": index} for a child kept in place.
Json content_seq_json(const std::optional<std::vector<pdf::ContentItem>> &seq) {
  // nullopt becomes JSON null, which node_from_fields reads back as no content_seq. An empty
  // sequence stays [].
  if (!seq) {
    return nullptr;
  }
  Json out = Json::array();
  for (const pdf::ContentItem &item : *seq) {
    out.push_back(item.text ? Json{{"t", *item.text}} : Json{{"c", item.child}});
  }
  return out;
}

// Gives one node's fields with an empty children array, which node_to_json fills in afterwards.
// mcid_pages keys become decimal strings because JSON object keys must be strings. korder pairs
// become two-element arrays of a one-character string and a number.
Json node_fields(const StructureNode &node) {
  Json out = Json::object();
  out["node_id"] = node.node_id;
  out["structure_type"] = node.structure_type;
  out["role"] = json_or_null(node.role);
  out["text"] = json_or_null(node.text);
  out["page"] = json_or_null(node.page);
  out["attributes"] = value_to_json(node.attributes);
  out["children"] = Json::array();
  out["mcids"] = node.mcids;
  Json pages = Json::object();
  for (const auto &[mcid, page] : node.mcid_pages) {
    pages[std::to_string(mcid)] = page;
  }
  out["mcid_pages"] = std::move(pages);
  out["objr_refs"] = node.objr_refs;
  out["parent_id"] = json_or_null(node.parent_id);
  out["image_xobject"] = json_or_null(node.image_xobject);
  out["misplaced_image"] = node.misplaced_image;
  Json korder = Json::array();
  for (const auto &[kind, value] : node.korder) {
    korder.push_back(Json::array({std::string(1, kind), value}));
  }
  out["korder"] = std::move(korder);
  out["content_seq"] = content_seq_json(node.content_seq);
  return out;
}

} // namespace

Json node_to_json(const StructureNode &root) {
  Json out = node_fields(root);
  // Iterative: (source node, its JSON) pairs whose children still have to be filled in.
  std::vector<std::pair<const StructureNode *, Json *>> stack{{&root, &out}};
  while (!stack.empty()) {
    auto [node, json] = stack.back();
    stack.pop_back();
    Json &children = (*json)["children"];
    children.get_ref<Json::array_t &>().reserve(node->children.size());
    for (const StructureNode &child : node->children) {
      children.push_back(node_fields(child));
    }
    // Pointers are taken only after every child has been pushed, so the array can no longer
    // reallocate under them. Filling the children in last-first does not change the result.
    for (size_t i = 0; i < node->children.size(); ++i) {
      stack.emplace_back(&node->children[i], &children[i]);
    }
  }
  return out;
}

namespace {

void append_optional_string(std::string &out, const std::optional<std::string> &value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

// Writes the node's fields up to and including the opening bracket of its children array.
// append_closing must follow once the children have been written.
void append_opening(std::string &out, const StructureNode &n) {
  out += "{\"node_id\":";
  append_json_string(out, n.node_id);
  out += ",\"structure_type\":";
  append_json_string(out, n.structure_type);
  out += ",\"role\":";
  append_optional_string(out, n.role);
  out += ",\"text\":";
  append_optional_string(out, n.text);
  out += ",\"page\":";
  // The page is written as a bare number, or null when absent.
  out += n.page ? std::to_string(*n.page) : "null";
  out += ",\"attributes\":";
  append_value_json(out, n.attributes);
  out += ",\"children\":[";
}

void append_content_seq(std::string &out, const std::optional<std::vector<pdf::ContentItem>> &seq) {
  if (!seq) {
    out += "null";
    return;
  }
  out.push_back('[');
  for (size_t i = 0; i < seq->size(); ++i) {
    const pdf::ContentItem &item = (*seq)[i];
    out += i ? ",{" : "{";
    if (item.text) {
      out += "\"t\":";
      append_text(out, *item.text);
    } else {
      out += "\"c\":" + std::to_string(item.child);
    }
    out.push_back('}');
  }
  out.push_back(']');
}

// Closes the children array, then writes the remaining fields and the node's closing brace.
void append_closing(std::string &out, const StructureNode &n) {
  out += "],\"mcids\":[";
  for (size_t i = 0; i < n.mcids.size(); ++i) {
    out += (i ? "," : "") + std::to_string(n.mcids[i]);
  }
  out += "],\"mcid_pages\":{";
  bool first = true;
  for (const auto &[mcid, page] : n.mcid_pages) {
    out += (first ? "\"" : ",\"") + std::to_string(mcid) + "\":" + std::to_string(page);
    first = false;
  }
  out += "},\"objr_refs\":[";
  for (size_t i = 0; i < n.objr_refs.size(); ++i) {
    if (i) {
      out.push_back(',');
    }
    append_json_string(out, n.objr_refs[i]);
  }
  out += "],\"parent_id\":";
  append_optional_string(out, n.parent_id);
  out += ",\"image_xobject\":";
  append_optional_string(out, n.image_xobject);
  // Each korder pair is written as ["kind",value], e.g. ('K', 3) becomes ["K",3].
  out += n.misplaced_image ? ",\"misplaced_image\":true" : ",\"misplaced_image\":false";
  out += ",\"korder\":[";
  for (size_t i = 0; i < n.korder.size(); ++i) {
    out += (i ? ",[\"" : "[\"") + std::string(1, n.korder[i].first) + "\"," +
           std::to_string(n.korder[i].second) + "]";
  }
  out += "],\"content_seq\":";
  append_content_seq(out, n.content_seq);
  out.push_back('}');
}

} // namespace

// Streams the tree in document order using a stack of (node, next child index). A node's opening
// is written when the node is reached, and its closing after its last child.
void append_node_json(std::string &out, const StructureNode &root) {
  std::vector<std::pair<const StructureNode *, size_t>> stack{{&root, 0}};
  append_opening(out, root);
  while (!stack.empty()) {
    // `node` and `next` refer into the back entry. next++ runs before emplace_back, which may
    // reallocate and invalidate them, and `continue` then re-reads the new back entry.
    auto &[node, next] = stack.back();
    if (next < node->children.size()) {
      if (next > 0) {
        out.push_back(',');
      }
      const StructureNode *child = &node->children[next++];
      append_opening(out, *child);
      stack.emplace_back(child, 0);
      continue;
    }
    append_closing(out, *node);
    stack.pop_back();
  }
}

namespace {

// Items that are neither a text run nor a child index are left out.
std::vector<pdf::ContentItem> content_seq_from_json(const Json &seq) {
  std::vector<pdf::ContentItem> out;
  if (!seq.is_array()) {
    return out;
  }
  for (const Json &item : seq) {
    if (const Json &text = json_member(item, "t"); text.is_string()) {
      // A text item carries child 0, which has no meaning when text is set.
      out.push_back({text.get<std::string>(), 0});
    } else if (const Json &child = json_member(item, "c"); child.is_number_integer()) {
      out.push_back({std::nullopt, child.get<int>()});
    }
  }
  return out;
}

// Reads one node's own fields and leaves children empty. Missing or mistyped fields keep their
// defaults, and a non-object gives a default node.
StructureNode node_from_fields(const Json &j) {
  StructureNode n;
  if (!j.is_object()) {
    return n;
  }
  // A key counts only when it holds a string. null or a number gives nullopt.
  const auto text = [&](const char *key) -> std::optional<std::string> {
    return j.contains(key) && j[key].is_string() ? std::optional(j[key].get<std::string>())
                                                 : std::nullopt;
  };
  n.node_id = text("node_id").value_or("");
  n.structure_type = text("structure_type").value_or("");
  n.role = text("role");
  n.text = text("text");
  if (j.contains("page") && j["page"].is_number_integer()) {
    n.page = j["page"].get<int>();
  }
  if (j.contains("attributes") && j["attributes"].is_object()) {
    n.attributes = value_from_json(j["attributes"]);
  }
  if (j.contains("mcids") && j["mcids"].is_array()) {
    for (const auto &m : j["mcids"]) {
      if (m.is_number_integer()) {
        n.mcids.push_back(m.get<int>());
      }
    }
  }
  if (j.contains("mcid_pages") && j["mcid_pages"].is_object()) {
    for (const auto &[k, v] : j["mcid_pages"].items()) {
      if (v.is_number_integer()) {
        // Keys are expected to be the decimal strings node_fields writes. std::stoi throws on a
        // key that does not start with a number.
        n.mcid_pages[std::stoi(k)] = v.get<int>();
      }
    }
  }
  if (j.contains("objr_refs") && j["objr_refs"].is_array()) {
    for (const auto &r : j["objr_refs"]) {
      // A non-string entry is kept as the placeholder "<OBJR>", so the number of references is
      // preserved.
      n.objr_refs.push_back(r.is_string() ? r.get<std::string>() : "<OBJR>");
    }
  }
  n.parent_id = text("parent_id");
  n.image_xobject = text("image_xobject");
  n.misplaced_image = j.value("misplaced_image", false);
  if (j.contains("korder") && j["korder"].is_array()) {
    for (const auto &pair : j["korder"]) {
      // Only pairs of a non-empty string and an integer are kept, and the first character is the
      // kind: ["K",3] becomes ('K', 3).
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() &&
          pair[1].is_number_integer() && !pair[0].get<std::string>().empty()) {
        n.korder.emplace_back(pair[0].get<std::string>()[0], pair[1].get<int>());
      }
    }
  }
  // An absent or null content_seq leaves it nullopt. Any other value, even a non-array, yields a
  // sequence, possibly empty.
  if (j.contains("content_seq") && !j["content_seq"].is_null()) {
    n.content_seq = content_seq_from_json(j["content_seq"]);
  }
  return n;
}

} // namespace

// Rebuilds the tree with a stack of (JSON node, built node). All children of a node are pushed
// before pointers to them are stacked, so reallocation cannot invalidate those pointers.
StructureNode node_from_json(const Json &json) {
  StructureNode root = node_from_fields(json);
  std::vector<std::pair<const Json *, StructureNode *>> stack{{&json, &root}};
  while (!stack.empty()) {
    auto [j, node] = stack.back();
    stack.pop_back();
    // A node without a children array stays a leaf.
    if (!j->is_object() || !j->contains("children") || !(*j)["children"].is_array()) {
      continue;
    }
    const Json &children = (*j)["children"];
    node->children.reserve(children.size());
    for (const Json &child : children) {
      node->children.push_back(node_from_fields(child));
    }
    for (size_t i = 0; i < children.size(); ++i) {
      stack.emplace_back(&children[i], &node->children[i]);
    }
  }
  return root;
}

// Summarizes, over every node the walk visits, the attribute groups in
// attributes["structure_attributes"]: their source, owners, keys, Placement values and table or
// list use. Each node adds at most one to each nodes_with_* counter, however many groups or keys
// it has.
Json build_attribute_summary(const StructureNode *root, const std::vector<std::string> &warnings) {
  int with_attrs = 0, with_direct = 0, with_class = 0, with_resolved = 0, with_placement = 0,
      with_table = 0, with_list = 0;
  std::set<std::string> owners, keys, table_keys, list_keys;
  std::vector<std::pair<std::string, int>> key_counts;
  std::map<std::string, Json> placements;
  static const std::set<std::string> kTableKeys = {"Scope", "ColSpan", "Headers", "RowSpan",
                                                   "Summary"};
  if (root) {
    pdf::walk_tree(*root, [&](const StructureNode &n) {
      const Value &a = n.attributes;
      // This is counted before the structure_attributes check, so a node resolved through the
      // class map counts even without attribute groups.
      if (const Value &resolved = a["class_map_resolved"];
          resolved.is_bool() && resolved.as_bool()) {
        ++with_resolved;
      }
      const Value *groups = a.find("structure_attributes");
      if (!groups) {
        return true;
      }
      ++with_attrs;
      bool direct = false, klass = false, placement = false, table = false, list = false;
      for (const Value &g : groups->as_list()) {
        (g["source"] == "direct_a" ? direct : klass) = true;
        const std::string owner = g["owner"].is_text() ? g["owner"].as_text() : "";
        if (!owner.empty()) {
          owners.insert(owner);
        }
        table = table || owner == "Table";
        list = list || owner == "List";
        for (const auto &[key, value] : g["values"].as_map()) {
          keys.insert(key);
          // The linear search keeps key_counts in first-seen order, which the stable_sort below
          // preserves among equal counts.
          auto it = std::find_if(key_counts.begin(), key_counts.end(),
                                 [&key = key](const auto &p) { return p.first == key; });
          if (it == key_counts.end()) {
            key_counts.emplace_back(key, 1);
          } else {
            ++it->second;
          }
          if (key == "Placement") {
            placement = true;
            if (value.is_text() || value.is_number()) {
              Json json = value_to_json(value);
              // Placement values are keyed by their text, or by their JSON dump for numbers, so
              // each distinct value appears once. The std::map orders the output by that key.
              placements[value.is_text() ? value.as_text() : json.dump()] = std::move(json);
            }
          }
          // A node counts as table-related when a group's owner is Table or the key is in
          // kTableKeys, e.g. Scope under owner Layout.
          if (owner == "Table" || kTableKeys.count(key)) {
            table = true;
            table_keys.insert(key);
          }
          if (owner == "List" || key == "ListNumbering") {
            list = true;
            list_keys.insert(key);
          }
        }
      }
      with_direct += direct;
      with_class += klass;
      with_placement += placement;
      with_table += table;
      with_list += list;
      return true;
    });
  }
  // Sorts by count, highest first, with ties kept in first-seen order. Only the first ten become
  // top_attribute_keys.
  std::stable_sort(key_counts.begin(), key_counts.end(),
                   [](const auto &x, const auto &y) { return x.second > y.second; });
  Json top = Json::array();
  for (size_t i = 0; i < key_counts.size() && i < 10; ++i) {
    top.push_back(Json{{"key", key_counts[i].first}, {"count", key_counts[i].second}});
  }
  Json placement_values = Json::array();
  for (const auto &[text, value] : placements) {
    placement_values.push_back(value);
  }
  Json summary = Json::object();
  summary["nodes_with_structure_attributes"] = with_attrs;
  summary["nodes_with_direct_a_attributes"] = with_direct;
  summary["nodes_with_class_map_attributes"] = with_class;
  summary["nodes_with_class_map_resolved"] = with_resolved;
  summary["owners_seen"] = owners;
  summary["attribute_keys_seen"] = keys;
  summary["top_attribute_keys"] = std::move(top);
  summary["nodes_with_placement"] = with_placement;
  summary["placement_values_seen"] = std::move(placement_values);
  summary["nodes_with_table_attributes"] = with_table;
  summary["table_attribute_keys_seen"] = table_keys;
  summary["nodes_with_list_attributes"] = with_list;
  summary["list_attribute_keys_seen"] = list_keys;
  // Only the number of warnings is reported, not their text.
  summary["warnings_count"] = warnings.size();
  return summary;
}

namespace {

// An incomplete extraction gets an empty object instead of a summary of a partial tree.
Json attribute_summary_of(const pdf::ExtractionResult &result) {
  if (!result.complete) {
    return Json::object();
  }
  return build_attribute_summary(result.tree ? &result.tree->root : nullptr, result.warnings);
}

} // namespace

Json extraction_to_json(const pdf::ExtractionResult &result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["pdf_path"] = result.pdf_path;
  out["has_struct_tree_root"] = result.has_struct_tree_root;
  out["tree"] = result.tree ? node_to_json(result.tree->root) : Json(nullptr);
  out["node_count"] = result.node_count;
  out["class_map"] = value_to_json(result.class_map);
  out["attribute_summary"] = attribute_summary_of(result);
  out["warnings"] = result.warnings;
  out["error"] = json_or_null(result.error);
  if (result.text_truncated) {
    out["text_truncated"] = *result.text_truncated;
  }
  return out;
}

// Writes the same fields as extraction_to_json as text, streaming the tree instead of building it
// as Json.
std::string extraction_to_json_text(const pdf::ExtractionResult &result) {
  std::string out;
  // Reserves 4096 bytes plus 640 per node, e.g. 1000 nodes reserve 644096 bytes. This estimate
  // only affects how often the string reallocates.
  out.reserve(4096 + static_cast<size_t>(result.node_count) * 640); // about one node's text each
  out += "{\"ok\":";
  out += result.ok ? "true" : "false";
  out += ",\"pdf_path\":";
  append_json_string(out, result.pdf_path);
  out += result.has_struct_tree_root ? ",\"has_struct_tree_root\":true"
                                     : ",\"has_struct_tree_root\":false";
  out += ",\"tree\":";
  if (result.tree) {
    append_node_json(out, result.tree->root);
  } else {
    out += "null";
  }
  out += ",\"node_count\":" + std::to_string(result.node_count);
  out += ",\"class_map\":";
  append_value_json(out, result.class_map);
  out += ",\"attribute_summary\":" + dump_json(attribute_summary_of(result));
  out += ",\"warnings\":" + dump_json(Json(result.warnings));
  out += ",\"error\":";
  if (result.error) {
    append_json_string(out, *result.error);
  } else {
    out += "null";
  }
  // As in extraction_to_json, text_truncated is written only when it is set.
  if (result.text_truncated) {
    out += *result.text_truncated ? ",\"text_truncated\":true" : ",\"text_truncated\":false";
  }
  out.push_back('}');
  return out;
}

} // namespace zelvora::services
