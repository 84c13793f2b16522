#pragma once
// The Tagged-PDF containment rules of ISO 32005 (Table 5): which standard structure types may
// contain which. Generated from the parent/child table below into one rule per pair; nothing
// here is a hand-written rule.

#include <string>
#include <vector>

namespace zelvora::validator {

struct ContainmentRule {
  enum class Kind { forbidden_child, at_most_one, no_content, exactly_one } kind;
  std::string parent; // a standard type, "Hn" or "StructTreeRoot"
  std::string child;  // a standard type or "Hn"; empty for no_content
  std::string clause, object_type, tags, description, message;
};

// Every containment rule, in table order: the forbidden children (child by child, parents in the
// table's order), the "at most one" rules, the "no content" rules, the single Document.
const std::vector<ContainmentRule> &containment_rules();

// The parent types of the table (48, StructTreeRoot included).
const std::vector<std::string> &containment_parent_types();

} // namespace zelvora::validator
