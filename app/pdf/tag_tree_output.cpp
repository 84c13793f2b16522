// The tag tree's output: the attribute summary over its nodes and the extraction record as
// JSON (as a document, or written directly as text).

#include "tag_tree.hpp"

#include <algorithm>
#include <set>

namespace zelvora::pdf {

// Counts nodes, not attribute groups: a node with two direct /A groups adds one to with_direct.
// Key counts, on the other hand, add one for every occurrence in every group.
Json build_attribute_summary(const StructureNode *root, const std::vector<std::string> &warnings) {
  int with_attrs = 0, with_direct = 0, with_class = 0, with_resolved = 0, with_placement = 0,
      with_table = 0, with_list = 0;
  std::set<std::string> owners, keys, table_keys, list_keys;
  std::vector<std::pair<std::string, int>> key_counts;
  std::map<std::string, Json> placements;
  static const std::set<std::string> kTableKeys = {"Scope", "ColSpan", "Headers", "RowSpan",
                                                   "Summary"};
  if (root) {
    walk_tree(*root, [&](const StructureNode &n) {
      const Json &a = n.attributes;
      // Checked before the early return, so nodes without structure_attributes can also count as
      // resolved.
      if (a.value("class_map_resolved", false)) {
        ++with_resolved;
      }
      if (!a.contains("structure_attributes")) {
        return true;
      }
      ++with_attrs;
      bool direct = false, klass = false, placement = false, table = false, list = false;
      for (const Json &g : a["structure_attributes"]) {
        (g["source"] == "direct_a" ? direct : klass) = true;
        const std::string owner = g["owner"].is_string() ? g["owner"].get<std::string>() : "";
        if (!owner.empty()) {
          owners.insert(owner);
        }
        table = table || owner == "Table";
        list = list || owner == "List";
        for (const auto &[key, value] : g["values"].items()) {
          keys.insert(key);
          // A linear search keeps keys in first-seen order, so the stable sort below leaves ties
          // in that order.
          auto it = std::find_if(key_counts.begin(), key_counts.end(),
                                 [&](const auto &p) { return p.first == key; });
          if (it == key_counts.end()) {
            key_counts.emplace_back(key, 1);
          } else {
            ++it->second;
          }
          // Placement values are deduplicated by their text: strings by content, numbers by
          // dump(). "Block" seen ten times is listed once. The map sorts the list by that text,
          // and other value types set the flag without being listed.
          if (key == "Placement") {
            placement = true;
            if (value.is_string() || value.is_number()) {
              placements[value.is_string() ? value.get<std::string>() : value.dump()] = value;
            }
          }
          // A key counts as a table attribute when its group's owner is Table or when the key is
          // in kTableKeys, whatever the owner. Example: Scope in a Layout group still counts.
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
      // Each bool adds 0 or 1, so a node counts at most once per category.
      with_direct += direct;
      with_class += klass;
      with_placement += placement;
      with_table += table;
      with_list += list;
      return true;
    });
  }
  // Sorts in descending count order. Only the first ten go into top_attribute_keys.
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
  // Counts only the warnings passed in, not anything stored in the nodes.
  summary["warnings_count"] = warnings.size();
  return summary;
}

// tree becomes null when absent. text_truncated is written only when it has a value.
Json ExtractionResult::to_json() const {
  Json out = Json::object();
  out["ok"] = ok;
  out["pdf_path"] = pdf_path;
  out["has_struct_tree_root"] = has_struct_tree_root;
  out["tree"] = tree ? node_to_json(tree->root) : Json(nullptr);
  out["node_count"] = node_count;
  out["class_map"] = class_map;
  out["attribute_summary"] = attribute_summary;
  out["warnings"] = warnings;
  out["error"] = json_or_null(error);
  if (text_truncated) {
    out["text_truncated"] = *text_truncated;
  }
  return out;
}

// Writes the same keys in the same order as to_json, but appends the node JSON straight to the
// string without first building a Json tree.
std::string ExtractionResult::to_json_text() const {
  std::string out;
  // Only a capacity hint (4096 plus 640 bytes per node). The string grows past it when needed.
  out.reserve(4096 + static_cast<size_t>(node_count) * 640); // about one node's text each
  out += "{\"ok\":";
  out += ok ? "true" : "false";
  out += ",\"pdf_path\":";
  append_json_string(out, pdf_path);
  out +=
      has_struct_tree_root ? ",\"has_struct_tree_root\":true" : ",\"has_struct_tree_root\":false";
  out += ",\"tree\":";
  if (tree) {
    append_node_json(out, tree->root);
  } else {
    out += "null";
  }
  out += ",\"node_count\":" + std::to_string(node_count);
  out += ",\"class_map\":" + dump_json(class_map);
  out += ",\"attribute_summary\":" + dump_json(attribute_summary);
  out += ",\"warnings\":" + dump_json(Json(warnings));
  out += ",\"error\":";
  if (error) {
    append_json_string(out, *error);
  } else {
    out += "null";
  }
  if (text_truncated) {
    out += *text_truncated ? ",\"text_truncated\":true" : ",\"text_truncated\":false";
  }
  out.push_back('}');
  return out;
}

} // namespace zelvora::pdf
