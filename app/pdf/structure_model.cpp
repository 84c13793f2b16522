/*
 * Traversal helpers over an in-memory StructureNode tree. walk_tree drives a pre-order visit with
 * an explicit stack of pointers, and the flatten, count, find and collect functions are built on
 * it. get_path keeps its own stack so that each entry carries its slash-joined type path. The
 * returned pointers point into the tree and stay usable only while that tree lives unchanged.
 */
#include "structure_model.hpp"

#include <algorithm>

namespace zelvora::pdf {

namespace {

// Whitespace-only text counts as absent, so a node whose text holds only spaces and newlines can
// still be empty.
bool has_non_blank(const std::optional<std::string> &text) {
  return text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

} // namespace

StructureNode::~StructureNode() {
  // Children are moved out and flattened one level per node, so each node destroyed here has no
  // children left. Destruction therefore never nests deeper than one level, however deep the tree.
  std::vector<StructureNode> pending = std::move(children);
  while (!pending.empty()) {
    StructureNode node = std::move(pending.back());
    pending.pop_back();
    for (auto &child : node.children) {
      pending.push_back(std::move(child));
    }
    // With its children moved onto `pending`, the node's own destructor at the end of this
    // iteration has nothing left to release.
    node.children.clear();
  }
}

const std::string &StructureNode::effective_type() const {
  // A role that is present but empty falls back to the structure type.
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
    // Reverse pushing makes the first child pop next, which keeps children in their stored order.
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

// Returns the first match in pre-order, so with duplicate ids the later nodes are never reached;
// nullptr when nothing matches.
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
  // The path starts with the root's own structure type; e.g. root Document, child Sect, grandchild
  // P holding the id gives "Document/Sect/P".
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
    // Uses the raw structure type, not the role, as find_nodes_by_type does too.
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
  // A node is empty only when it has no non-blank text, no children, no MCIDs and no object
  // references.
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

} // namespace zelvora::pdf
