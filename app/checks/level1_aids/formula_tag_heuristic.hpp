#pragma once
// Level-1 aid for the review step "formulas are tagged as Formula": elements whose text looks
// like mathematics (many math characters, or an equation) but that are not Formula elements.
// A hint for the reviewer, never a verdict.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr int MIN_DISTINCT_MATH_SYMBOLS = 3;
inline constexpr double MIN_MATH_DENSITY = 0.3;

// One node of the tag tree as the level-1 aids read it.
struct ElementRecord {
  std::string tag;  // the raw structure type
  std::string text; // the node's own text, empty without one
  std::optional<int> page;
  std::string alt_text;        // attribute "/Alt" or "alt"
  std::string actual_text;     // attribute "/ActualText" or "actual_text"
  bool inside_formula = false; // below a node whose raw type is Math, math or Formula
};

// One record per node of a tag tree (the JSON form of the diagnostic report), in document
// order; nothing for a tree that is not a map.
std::vector<ElementRecord> element_records_from_tree(const Json &tree);

// The same for the tree of the report's `structure_tree_summary`.
std::vector<ElementRecord> element_records_from_report(const Json &mvp_report);

struct FormulaCandidate {
  std::string tag;
  std::optional<int> page;
  std::string text_excerpt;
  int distinct_math_symbols = 0;
  double math_density = 0;
  std::string reason;
};

std::vector<FormulaCandidate> find_formula_candidates(const std::vector<ElementRecord> &elements);

// The finding map of the section `s1_formula_candidates`.
Json candidate_to_finding(const FormulaCandidate &candidate);

// The section `s1_formula_candidates`: `available`, `finding_count`, `findings` (unavailable
// with no findings when the aid failed).
Json s1_formula_candidates_section(const std::vector<ElementRecord> &elements);

} // namespace zelvora::services
