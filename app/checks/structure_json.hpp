#pragma once
// The JSON forms of the tag tree, the contract with every reader of the cached report: a node
// with its subtree (as a document, written directly as text, and read back), the tree summary,
// the extraction record with its attribute summary, and the PDF core's plain values as JSON.

#include "pdf/structure_model.hpp"
#include "pdf/tag_tree.hpp"
#include "pdf/value.hpp"
#include "util/json.hpp"

#include <string>
#include <vector>

namespace zelvora::services {

// Maps keep their order; integers stay integers and reals reals.
Json value_to_json(const pdf::Value &value);
pdf::Value value_from_json(const Json &json);
// Appends the same text as dump_json(value_to_json(value)), without building the document.
void append_value_json(std::string &out, const pdf::Value &value);

// The tree summary (root type, counts per raw and effective type, depth, sample paths,
// heading sequence, empty paragraphs outside tables). Null root: the empty summary.
Json summarize_tree(const pdf::StructureNode *root, size_t sample_paths_limit = 10);

// JSON form: one map per node with the fifteen fields in order, children nested.
Json node_to_json(const pdf::StructureNode &root);
// Appends the JSON form as text, without building it in memory first (large trees).
void append_node_json(std::string &out, const pdf::StructureNode &root);
// Reads the JSON form back; missing keys are defaults.
pdf::StructureNode node_from_json(const Json &json);

// Counts of the nodes' attribute groups (direct and from classes, placement, table and list
// attributes), the owners and keys seen, and the number of warnings.
Json build_attribute_summary(const pdf::StructureNode *root,
                             const std::vector<std::string> &warnings);

// The extraction record in key order, the tree in its JSON form; the attribute summary is
// empty unless every step of the extraction ran.
Json extraction_to_json(const pdf::ExtractionResult &result);
// The same record as JSON text, written directly (no document in memory first).
std::string extraction_to_json_text(const pdf::ExtractionResult &result);

} // namespace zelvora::services
