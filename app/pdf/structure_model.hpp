#pragma once
// The tag-tree model: structure elements as nodes and neutral traversal helpers. Reads no PDF,
// judges nothing. The checks layer writes and reads its JSON form.

#include "value.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::pdf {

// One entry of a node's content sequence: a run of its own text, or a child kept in place
// within that text.
struct ContentItem {
  std::optional<std::string> text; // nothing: the child at `child`
  int child = 0;
  bool operator==(const ContentItem &) const = default;
};

struct StructureNode {
  std::string node_id;
  std::string structure_type;
  std::optional<std::string> role;
  std::optional<std::string> text;
  std::optional<int> page;
  // Flags, texts, class names and attribute groups, in the order they were read (a map).
  Value attributes = Value::map();
  std::vector<StructureNode> children;
  std::vector<int> mcids;
  std::map<int, int> mcid_pages;
  std::vector<std::string> objr_refs;
  std::optional<std::string> parent_id;
  std::optional<std::string> image_xobject;
  bool misplaced_image = false;
  std::vector<std::pair<char, int>> korder; // ('c', child index) or ('m', MCID)
  std::optional<std::vector<ContentItem>> content_seq;

  StructureNode() = default;
  StructureNode(const StructureNode &) = default;
  StructureNode(StructureNode &&) noexcept = default;
  StructureNode &operator=(const StructureNode &) = default;
  StructureNode &operator=(StructureNode &&) noexcept = default;
  ~StructureNode(); // iterative: a deep tree must not exhaust the stack

  // The role when non-empty, else the structure type.
  const std::string &effective_type() const;
};

struct StructureTree {
  StructureNode root;
};

// Inline types: kept in place inside the running text of their parent.
inline const std::set<std::string> INLINE_LEVEL_TAGS = {"Link", "Span", "Formula"};

// Pre-order, children in order; iterative. `visit` returns false to stop.
void walk_tree(const StructureNode &root, const std::function<bool(const StructureNode &)> &visit);
std::vector<const StructureNode *> flatten_tree(const StructureNode &root);
size_t count_nodes(const StructureNode &root);
const StructureNode *find_by_id(const StructureNode &root, const std::string &node_id);
std::optional<std::string> get_path(const StructureNode &root, const std::string &node_id);
std::set<std::string> collect_structure_types(const StructureNode &root);
std::vector<const StructureNode *> find_nodes_by_type(const StructureNode &root,
                                                      const std::string &type);
bool is_node_empty(const StructureNode &node);
std::vector<const StructureNode *> find_empty_nodes(const StructureNode &root);

} // namespace zelvora::pdf
