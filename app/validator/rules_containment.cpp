/*
 * Turns each entry of containment_rules() into a Row whose RuleDef copies the rule's clause,
 * object type, tags, description and message, with number 1. cr_check picks a closure by the
 * rule's kind, and each closure reads only the node's NamespaceFacts.
 */
#include "containment.hpp"
#include "model.hpp"

#include <algorithm>

namespace zelvora::validator {

namespace {

// True for H followed by digits whose first digit is 1-9, e.g. H1 or H12; H, H0 and Hx are false,
// and so is an empty optional.
bool cr_heading_level(const std::optional<std::string> &type) {
  return type && type->size() >= 2 && (*type)[0] == 'H' && (*type)[1] >= '1' && (*type)[1] <= '9' &&
         type->find_first_not_of("0123456789", 1) == std::string::npos;
}

long long cr_count(const NamespaceFacts &facts, const std::string &type) {
  return std::count(facts.kid_standard_types.begin(), facts.kid_standard_types.end(), type);
}

RuleCheck cr_check(const ContainmentRule &rule) {
  using Kind = ContainmentRule::Kind;
  switch (rule.kind) {
  case Kind::forbidden_child:
    return [parent = rule.parent](const Context &, const Node &n, Checks &checks) {
      const NamespaceFacts &f = *n.namespaced;
      // StructTreeRoot is tested through root_kid and Hn through any numbered-heading parent; any
      // other name must equal the parent's standard type exactly.
      const bool contained = parent == "StructTreeRoot" ? f.root_kid
                             : parent == "Hn"           ? cr_heading_level(f.parent_standard)
                                                        : f.parent_standard == parent;
      checks.check(!contained, n.context);
    };
  case Kind::at_most_one:
    return [child = rule.child](const Context &, const Node &n, Checks &checks) {
      checks.check(cr_count(*n.namespaced, child) <= 1, n.context);
    };
  case Kind::no_content:
    return [](const Context &, const Node &n, Checks &checks) {
      checks.check(!n.namespaced->has_content_items, n.context);
    };
  // exactly_one leaves the switch and gets the closure below, which needs exactly one Document
  // kid.
  case Kind::exactly_one:
    break;
  }
  return [](const Context &, const Node &n, Checks &checks) {
    checks.check(cr_count(*n.namespaced, "Document") == 1, n.context);
  };
}

} // namespace

std::vector<Row> containment_rule_rows() {
  std::vector<Row> rows;
  for (const ContainmentRule &rule : containment_rules()) {
    RuleDef def{rule.clause,         1, rule.object_type, rule.tags, rule.description, rule.message,
                TAGGED_SPECIFICATION};
    rows.push_back({std::move(def), cr_check(rule)});
  }
  return rows;
}

} // namespace zelvora::validator
