#include "structure_model.hpp"

#include <algorithm>

namespace zelvora::pdf {

namespace {

const std::set<std::string> kTableTypes = {"Table", "THead", "TBody", "TFoot", "TR", "TH", "TD"};
const std::set<std::string> kHeadingTypes = {"H", "H1", "H2", "H3", "H4", "H5", "H6"};

bool has_non_blank(const std::optional<std::string> &text) {
  return text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

} // namespace

StructureNode::~StructureNode() {
  std::vector<StructureNode> pending = std::move(children);
  while (!pending.empty()) {
    StructureNode node = std::move(pending.back());
    pending.pop_back();
    for (auto &child : node.children) {
      pending.push_back(std::move(child));
    }
    node.children.clear();
  }
}

const std::string &StructureNode::effective_type() const {
  return role && !role->empty() ? *role : structure_type;
}

void walk_tree(const StructureNode &root, const std::function<bool(const StructureNode &)> &visit) {
  std::vector<const StructureNode *> stack{&root};
  while (!stack.empty()) {
    const StructureNode *node = stack.back();
    stack.pop_back();
    if (!visit(*node)) {
      return;
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      stack.push_back(&*it);
    }
  }
}

std::vector<const StructureNode *> flatten_tree(const StructureNode &root) {
  std::vector<const StructureNode *> out;
  walk_tree(root, [&](const StructureNode &n) {
    out.push_back(&n);
    return true;
  });
  return out;
}

size_t count_nodes(const StructureNode &root) { return flatten_tree(root).size(); }

const StructureNode *find_by_id(const StructureNode &root, const std::string &node_id) {
  const StructureNode *found = nullptr;
  walk_tree(root, [&](const StructureNode &n) {
    if (n.node_id == node_id) {
      found = &n;
      return false;
    }
    return true;
  });
  return found;
}

std::optional<std::string> get_path(const StructureNode &root, const std::string &node_id) {
  std::vector<std::pair<const StructureNode *, std::string>> stack{{&root, root.structure_type}};
  while (!stack.empty()) {
    auto [node, path] = stack.back();
    stack.pop_back();
    if (node->node_id == node_id) {
      return path;
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      stack.emplace_back(&*it, path + "/" + it->structure_type);
    }
  }
  return std::nullopt;
}

std::set<std::string> collect_structure_types(const StructureNode &root) {
  std::set<std::string> types;
  walk_tree(root, [&](const StructureNode &n) {
    types.insert(n.structure_type);
    return true;
  });
  return types;
}

std::vector<const StructureNode *> find_nodes_by_type(const StructureNode &root,
                                                      const std::string &type) {
  std::vector<const StructureNode *> out;
  walk_tree(root, [&](const StructureNode &n) {
    if (n.structure_type == type) {
      out.push_back(&n);
    }
    return true;
  });
  return out;
}

bool is_node_empty(const StructureNode &node) {
  return !has_non_blank(node.text) && node.children.empty() && node.mcids.empty() &&
         node.objr_refs.empty();
}

std::vector<const StructureNode *> find_empty_nodes(const StructureNode &root) {
  std::vector<const StructureNode *> out;
  walk_tree(root, [&](const StructureNode &n) {
    if (is_node_empty(n)) {
      out.push_back(&n);
    }
    return true;
  });
  return out;
}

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
    stack.push_back({root, root->structure_type, 0, false});
  }
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const StructureNode &node = *item.node;
    max_depth = std::max(max_depth, item.depth);
    raw_counts[node.structure_type] = raw_counts.value(node.structure_type, 0) + 1;
    const std::string &effective = node.effective_type();
    if (!effective.empty()) {
      effective_counts[effective] = effective_counts.value(effective, 0) + 1;
    }
    if (paths.size() < sample_paths_limit) {
      paths.push_back(item.path);
    }
    if (kHeadingTypes.count(effective)) {
      headings.push_back(Json{{"tag", effective}, {"depth", item.depth}});
    }
    if (effective == "P" && !item.below_table && !has_non_blank(node.text) &&
        node.children.empty() && node.mcids.empty()) {
      ++empty_p;
    }
    const bool child_below = item.below_table || kTableTypes.count(effective) > 0;
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      std::string path =
          item.path.empty() ? it->structure_type : item.path + "/" + it->structure_type;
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

Json node_fields(const StructureNode &node) {
  Json out = Json::object();
  out["node_id"] = node.node_id;
  out["structure_type"] = node.structure_type;
  out["role"] = json_or_null(node.role);
  out["text"] = json_or_null(node.text);
  out["page"] = json_or_null(node.page);
  out["attributes"] = node.attributes;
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
  out["content_seq"] = node.content_seq ? *node.content_seq : Json(nullptr);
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
  out += n.page ? std::to_string(*n.page) : "null";
  out += ",\"attributes\":";
  out += dump_json(n.attributes);
  out += ",\"children\":[";
}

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
  out += n.misplaced_image ? ",\"misplaced_image\":true" : ",\"misplaced_image\":false";
  out += ",\"korder\":[";
  for (size_t i = 0; i < n.korder.size(); ++i) {
    out += (i ? ",[\"" : "[\"") + std::string(1, n.korder[i].first) + "\"," +
           std::to_string(n.korder[i].second) + "]";
  }
  out += "],\"content_seq\":";
  out += n.content_seq ? dump_json(*n.content_seq) : "null";
  out.push_back('}');
}

} // namespace

void append_node_json(std::string &out, const StructureNode &root) {
  std::vector<std::pair<const StructureNode *, size_t>> stack{{&root, 0}};
  append_opening(out, root);
  while (!stack.empty()) {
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

StructureNode node_from_fields(const Json &j) {
  StructureNode n;
  if (!j.is_object()) {
    return n;
  }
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
    n.attributes = j["attributes"];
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
        n.mcid_pages[std::stoi(k)] = v.get<int>();
      }
    }
  }
  if (j.contains("objr_refs") && j["objr_refs"].is_array()) {
    for (const auto &r : j["objr_refs"]) {
      n.objr_refs.push_back(r.is_string() ? r.get<std::string>() : "<OBJR>");
    }
  }
  n.parent_id = text("parent_id");
  n.image_xobject = text("image_xobject");
  n.misplaced_image = j.value("misplaced_image", false);
  if (j.contains("korder") && j["korder"].is_array()) {
    for (const auto &pair : j["korder"]) {
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() &&
          pair[1].is_number_integer() && !pair[0].get<std::string>().empty()) {
        n.korder.emplace_back(pair[0].get<std::string>()[0], pair[1].get<int>());
      }
    }
  }
  if (j.contains("content_seq") && !j["content_seq"].is_null()) {
    n.content_seq = j["content_seq"];
  }
  return n;
}

} // namespace

StructureNode node_from_json(const Json &json) {
  StructureNode root = node_from_fields(json);
  std::vector<std::pair<const Json *, StructureNode *>> stack{{&json, &root}};
  while (!stack.empty()) {
    auto [j, node] = stack.back();
    stack.pop_back();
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

} // namespace zelvora::pdf
