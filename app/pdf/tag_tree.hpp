#pragma once
// Reading a PDF's structure tree into the tag-tree model, with roles, attributes, pages,
// form-field nodes and visible text within a time budget.

#include "document.hpp"
#include "mcid_text.hpp"
#include "role_map.hpp"
#include "structure_model.hpp"
#include "value.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::pdf {

inline constexpr int DEFAULT_MAX_DEPTH = 20;
inline constexpr int DEFAULT_MAX_NODES = 50000;
inline constexpr double DEFAULT_TEXT_ATTACH_BUDGET_S = 25.0;
inline constexpr int ATTRIBUTE_VALUE_DEPTH = 3;
inline constexpr size_t ATTRIBUTE_LIST_LENGTH = 50;

struct ExtractionResult {
  bool ok = false;
  std::string pdf_path;
  bool has_struct_tree_root = false;
  std::optional<StructureTree> tree;
  int node_count = 0;
  Value class_map = Value::map(); // see read_class_map
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  std::optional<bool> text_truncated; // set once the text phase ran
  // Every step ran (maps, tree, text phase); only then does the report summarise the
  // attributes of the tree.
  bool complete = false;
};

struct ExtractionOptions {
  int max_depth = DEFAULT_MAX_DEPTH;
  int max_nodes = DEFAULT_MAX_NODES;
  std::optional<double> text_budget_s = DEFAULT_TEXT_ATTACH_BUDGET_S; // nothing: no limit
};

ExtractionResult extract_structure_tree_from_pdf(const std::string &pdf_path,
                                                 const ExtractionOptions &options = {});

struct BuildResult {
  std::optional<StructureTree> tree;
  int node_count = 0;
  std::vector<std::string> warnings;
  // MCIDs that marked-content references place in a form XObject's stream (/Stm): node id ->
  // MCID -> the form's object number. Their text is the form's, not the page's.
  std::map<std::string, std::map<int, int>> stream_mcids;
};

// Builds the tree (without text) from the structure tree root's /K.
BuildResult build_structure_tree_from_k(const Object &k, int max_depth, int max_nodes,
                                        const Document *doc, const RoleMap &role_map,
                                        const Value &class_map);

// The class map as read, a map: class name -> {raw_type, attributes: [groups]}, a group being
// {owner, values, raw_attribute_type, warnings}; warnings appended.
Value read_class_map(const Object &struct_tree_root, std::vector<std::string> &warnings);

} // namespace zelvora::pdf
