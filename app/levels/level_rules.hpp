/*
 * Tolerant accessors and small builders for reading a diagnostic report's JSON while level rules
 * are evaluated. A wrong-shaped section, flag or text reads as an empty object, false or "", and
 * shared static empties keep the returned references valid. The tag-tree helpers derive a node's
 * type, its children, the first page found beneath it, and per-type counts from a summary.
 * requirement and pass_if build LevelRequirement records.
 */
#pragma once
// Reading the diagnostic report for the level rules: quiet lookups (a missing or mistyped field
// reads as empty), requirement records, and the tag-tree rules shared by the levels (node type,
// children, pages, effective tag counts).

#include "levels/accessibility_levels.hpp"
#include "util/text.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services::level_rules {

// A static, so section and its callers can hold a reference that outlives the call.
inline const Json &empty_object() {
  static const Json empty = Json::object();
  return empty;
}

// Looks up sections.<name>; anything but an object yields the shared empty object, so callers can
// chain further json_member calls.
inline const Json &section(const Json &report, const char *name) {
  const Json &s = json_member(json_member(report, "sections"), name);
  return s.is_object() ? s : empty_object();
}

// Only a real JSON boolean counts: for the string "true" or the number 1, both is_true and
// is_false return false.
inline bool is_true(const Json &value) { return value.is_boolean() && value.get<bool>(); }
inline bool is_false(const Json &value) { return value.is_boolean() && !value.get<bool>(); }

inline std::string trimmed(const Json &value) {
  return value.is_string() ? std::string(trim_ascii(value.get<std::string>())) : "";
}

// Wraps the text in single quotes unless it contains one; it's becomes "it's" in double quotes.
inline std::string quote_sample(const std::string &text) {
  return text.find('\'') != std::string::npos ? "\"" + text + "\"" : "'" + text + "'";
}

inline LevelRequirement requirement(const char *key, const char *label, std::string status,
                                    const char *source, std::string rationale = "") {
  LevelRequirement r;
  r.key = key;
  r.label_de = label;
  r.status = std::move(status);
  r.source_check = source;
  r.rationale = std::move(rationale);
  return r;
}

inline const char *pass_if(bool ok) { return ok ? REQ_PASS : REQ_FAIL; }

// role wins over structure_type, and a blank or non-string role falls back to it; a non-object
// node has type "".
inline std::string node_type(const Json &node) {
  if (!node.is_object()) {
    return "";
  }
  const std::string role = trimmed(json_member(node, "role"));
  return role.empty() ? trimmed(json_member(node, "structure_type")) : role;
}

inline const Json &children_of(const Json &node) {
  const Json &kids = json_member(node, "children");
  static const Json none = Json::array();
  return kids.is_array() ? kids : none;
}

// Integral floats count as integers: 3.0 gives 3, while 3.5 gives nullopt, as does a string.
inline std::optional<long long> int_value(const Json &value) {
  if (value.is_number_integer()) {
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d))) {
      return static_cast<long long>(d);
    }
  }
  return std::nullopt;
}

// Depth-first pre-order search without recursion. A node's own page wins, and children are pushed
// in reverse so the first child is popped and searched first. For a root without a page whose
// children are A (page 5) and B (page 2), the result is 5.
inline std::optional<int> first_page(const Json &node) {
  std::vector<const Json *> stack{&node};
  while (!stack.empty()) {
    const Json *n = stack.back();
    stack.pop_back();
    if (const auto page = int_value(json_member(*n, "page"))) {
      return static_cast<int>(*page);
    }
    const Json &kids = children_of(*n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      stack.push_back(&*it);
    }
  }
  return std::nullopt;
}

// The direct effective_type_counts map wins whenever it is a non-empty object, keeping only
// positive integer values. The top list is then skipped even if every direct value was dropped.
// The fallback sums repeated types: entries P with 3 and P with 2 give P = 5.
inline std::map<std::string, long long> effective_counts(const Json &summary) {
  std::map<std::string, long long> counts;
  const Json &direct = json_member(summary, "effective_type_counts");
  if (direct.is_object() && !direct.empty()) {
    for (const auto &[type, value] : direct.items()) {
      if (value.is_number_integer() && value.get<long long>() > 0) {
        counts[type] = value.get<long long>();
      }
    }
    return counts;
  }
  const Json &top = json_member(summary, "top_structure_types");
  if (top.is_array()) {
    for (const Json &entry : top) {
      const Json &type = json_member(entry, "structure_type");
      const Json &count = json_member(entry, "count");
      if (type.is_string() && !type.get<std::string>().empty() && count.is_number_integer() &&
          count.get<long long>() > 0) {
        counts[type.get<std::string>()] += count.get<long long>();
      }
    }
  }
  return counts;
}

// The separator goes only between parts: a, b, c with ", " gives "a, b, c", and an empty list
// gives "".
inline std::string join(const std::vector<std::string> &parts, const std::string &sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    out += (i ? sep : "") + parts[i];
  }
  return out;
}

} // namespace zelvora::services::level_rules
