#pragma once
// What the parts of the tag-tree extraction (tag_tree*.cpp) share among themselves; no other
// reader includes this.

#include "tag_tree.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::pdf::tag_tree_internal {

using Clock = std::chrono::steady_clock;

// The kind of a value as warnings name it ("dictionary", "array", ...).
inline std::string kind_of(const Object &o) { return std::string(o.kind_name()); }

// The attributes of one element into `node.attributes` (whose role is already set): presence
// flags, texts (Alt, ActualText, E, Lang, ID, T), class names, the attribute groups of its own
// /A and of its classes in the class map, and conflicts between them. Values of an unusual type
// are left out with a warning.
void read_element_attributes(const Object &element, StructureNode &node, const Value &class_map,
                             std::vector<std::string> &warnings);

struct TextPhaseResult {
  bool truncated = false; // the deadline cut the text phase short
  std::vector<std::string> warnings;
};

// Fills the nodes' texts, images and content sequences from the pages' content, until the
// deadline (none: no limit). A failure ends the phase with a warning, keeping what was filled.
TextPhaseResult attach_texts(const Document &doc, std::optional<Clock::time_point> deadline,
                             const std::map<std::string, std::map<int, int>> &stream_mcids,
                             StructureNode &root);

} // namespace zelvora::pdf::tag_tree_internal
