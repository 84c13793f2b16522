#pragma once
// The tag-tree model: structure elements as nodes, its JSON form (the contract with every
// reader of the cached report) and neutral traversal helpers. Reads no PDF, judges nothing.

#include "util/json.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::pdf {

struct StructureNode {
  std::string node_id;
  std::string structure_type;
  std::optional<std::string> role;
  std::optional<std::string> text;
  std::optional<int> page;
  Json attributes = Json::object();
  std::vector<StructureNode> children;
  std::vector<int> mcids;
  std::map<int, int> mcid_pages;
  std::vector<std::string> objr_refs;
  std::optional<std::string> parent_id;
  std::optional<std::string> image_xobject;
  bool misplaced_image = false;
  std::vector<std::pair<char, int>> korder; // ('c', child index) or ('m', MCID)
  std::optional<Json> content_seq;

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

// The tree summary (root type, counts per raw and effective type, depth, sample paths,
// heading sequence, empty paragraphs outside tables). Null root: the empty summary.
Json summarize_tree(const StructureNode *root, size_t sample_paths_limit = 10);

// JSON form: one map per node with the fifteen fields in order, children nested.
Json node_to_json(const StructureNode &root);
// Appends the JSON form as text, without building it in memory first (large trees).
void append_node_json(std::string &out, const StructureNode &root);
// Reads the JSON form back; missing keys are defaults.
StructureNode node_from_json(const Json &json);

} // namespace zelvora::pdf
