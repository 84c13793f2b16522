/*
 * Reads a structure tree's /RoleMap into a map of cleaned names and offers several ways of
 * following it from a custom structure type towards a standard one. RoleMap::read fills the
 * entries and warnings once; lookup, resolve_chain, resolve_steps and first_standard only read the
 * entries, each with its own rule for cleaning names and for stopping at self-maps and cycles.
 * in_namespaces walks the PDF 2.0 way through namespace dictionaries and the same entries via
 * rm_namespace_step, and is_standard_in_namespace decides where a walk may stop.
 */
#include "role_map.hpp"

#include "util/text.hpp"

#include <set>

namespace zelvora::pdf {

// Only one slash is removed, after trimming: " //P " gives "/P".
std::string clean_type_name(std::string_view name) {
  std::string_view t = trim_ascii(name);
  if (!t.empty() && t.front() == '/') {
    t.remove_prefix(1);
  }
  return std::string(t);
}

RoleMap RoleMap::read(const Object &struct_tree_root) {
  RoleMap map;
  // A missing /RoleMap yields an empty map without warnings; only a /RoleMap that is present but
  // not a dictionary is reported.
  if (!struct_tree_root.has("RoleMap")) {
    return map;
  }
  const Object roles = struct_tree_root.get("RoleMap");
  if (!roles.is_dict()) {
    map.warnings_.push_back("/RoleMap ist kein Dict (Typ: " + std::string(roles.kind_name()) +
                            "); wird ignoriert.");
    return map;
  }
  for (const std::string &raw_key : roles.keys()) {
    const Object value = roles.get(raw_key);
    // Keys are cleaned before insertion, so raw keys "/Foo" and "Foo" meet on one entry; emplace
    // keeps the first met and drops the later one without a warning.
    const std::string key = clean_type_name(raw_key);
    const std::string target = clean_type_name(value.name_or_string().value_or(""));
    if (key.empty() || target.empty()) {
      map.warnings_.push_back("RoleMap-Eintrag mit leerem Schluessel/Wert ignoriert: (" + raw_key +
                              " -> " + value.name_or_string().value_or("") + ")");
      continue;
    }
    map.entries_.emplace(key, target);
  }
  return map;
}

std::optional<std::string> RoleMap::lookup(const std::string &name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? std::nullopt : std::optional(it->second);
}

std::string RoleMap::resolve_chain(std::string_view raw_type) const {
  std::string current = clean_type_name(raw_type);
  // Seeding visited with the start name ends a self-map or a loop back to the start at once: with
  // A->B and B->A, starting at A moves to B and stops there because A was visited.
  std::set<std::string> visited{current};
  for (auto it = entries_.find(current); it != entries_.end(); it = entries_.find(current)) {
    std::string next = clean_type_name(it->second);
    if (!visited.insert(next).second) {
      break;
    }
    current = std::move(next);
  }
  return current;
}

std::string RoleMap::resolve_steps(const std::string &name, int max_steps) const {
  std::string current = name;
  for (int step = 0; step < max_steps; ++step) {
    const auto it = entries_.find(current);
    // Only a direct self-map stops early; longer cycles run until the steps are spent, so with
    // A->B, B->A and five steps the walk from A ends at B.
    if (it == entries_.end() || it->second == current) {
      break;
    }
    current = it->second;
  }
  return current;
}

StandardRole
RoleMap::first_standard(const std::string &name,
                        const std::function<bool(const std::string &)> &is_standard) const {
  StandardRole role;
  std::set<std::string> visited;
  std::string current = name;
  for (;;) {
    if (is_standard(current)) {
      role.standard = current;
      if (entries_.count(current)) {
        // A remapped standard type; a mapping that leads back to a visited type is a loop.
        std::set<std::string> seen = visited;
        seen.insert(current);
        // Stored targets are followed uncleaned and the walk stops at the first target that is not
        // a key; with Foo->P, P->Span, Span->P and P standard, the walk from Foo gives standard P
        // with cycle set and no remapped, because P comes back.
        for (auto it = entries_.find(current); it != entries_.end();
             it = entries_.find(it->second)) {
          if (!seen.insert(it->second).second) {
            role.cycle = true;
            break;
          }
        }
        if (!role.cycle) {
          role.remapped = current;
        }
      }
      return role;
    }
    if (!visited.insert(current).second) {
      role.cycle = true;
      return role;
    }
    const auto it = entries_.find(current);
    // An unmapped non-standard name ends the walk with neither a standard type nor a cycle.
    if (it == entries_.end()) {
      return role;
    }
    current = it->second;
  }
}

bool is_standard_in_namespace(std::string_view type, std::string_view ns) {
  static const std::set<std::string, std::less<>> common = {
      "Document", "Part",  "Div",   "Caption", "Sect",  "NonStruct", "H",       "P",
      "L",        "LI",    "Lbl",   "LBody",   "Table", "TR",        "TH",      "TD",
      "THead",    "TBody", "TFoot", "Span",    "Link",  "Figure",    "Formula", "Form",
      "Annot",    "Ruby",  "RB",    "RT",      "RP",    "Warichu",   "WT",      "WP"};
  static const std::set<std::string, std::less<>> only_1_7 = {
      "Art",      "BlockQuote", "TOC", "TOCI", "Index", "Private", "Quote", "Note", "Reference",
      "BibEntry", "Code",       "H1",  "H2",   "H3",    "H4",      "H5",    "H6"};
  static const std::set<std::string, std::less<>> only_2_0 = {
      "DocumentFragment", "Aside", "Title", "FENote", "Sub", "Em", "Strong", "Artifact"};
  if (ns == NS_MATHML) {
    return true;
  }
  if (ns == NS_PDF_1_7) {
    return common.count(type) > 0 || only_1_7.count(type) > 0;
  }
  if (ns == NS_PDF_2_0) {
    // H followed only by digits whose first digit is nonzero passes: H1 and H12 do, H0, H01 and
    // H1a do not; plain H comes from the common set.
    if (type.size() >= 2 && type[0] == 'H' && type[1] >= '1' && type[1] <= '9' &&
        type.find_first_not_of("0123456789", 1) == std::string_view::npos) {
      return true;
    }
    return common.count(type) > 0 || only_2_0.count(type) > 0;
  }
  return false;
}

NamespacedType namespaced_type(std::string_view type, const Object &ns) {
  NamespacedType t{clean_type_name(type), std::string(NS_PDF_1_7), ""};
  if (ns.is_dict()) {
    t.ns = ns.get("NS").text();
    // Indirect dictionaries are told apart by object and generation number, such as "12 0"; direct
    // ones by their URI, so two direct dictionaries with the same /NS share one key.
    t.key = ns.is_indirect() ? std::to_string(ns.objnum()) + " " + std::to_string(ns.gen())
                             : "uri " + t.ns;
  }
  return t;
}

namespace {

// One step of the PDF 2.0 way from `at` (in the namespace dictionary `ns`, null for the
// default namespace); nothing where the way ends. `role_map_ns_only`: RoleMap is not used.
std::optional<std::pair<NamespacedType, Object>> rm_namespace_step(const NamespacedType &at,
                                                                   const Object &ns,
                                                                   const RoleMap &roles,
                                                                   bool role_map_ns_only) {
  const Object mapping = ns.is_dict() ? ns.get("RoleMapNS") : Object();
  if (mapping.is_dict()) {
    const Object target = mapping.get(at.type);
    if (target.is_name()) {
      return std::pair(namespaced_type(target.name(), Object()), Object());
    }
    if (target.is_array() && target.size() >= 2 && target.at(0).is_name() &&
        target.at(1).is_dict()) {
      const Object next_ns = target.at(1);
      return std::pair(namespaced_type(target.at(0).name(), next_ns), next_ns);
    }
    // A /RoleMapNS without a usable entry for the type ends the way here; /RoleMap is not tried
    // instead.
    return std::nullopt;
  }
  // Without /RoleMapNS, /RoleMap applies only to the default namespace and to an explicit
  // dictionary with the PDF 1.7 URI, and never in the RoleMapNS-only walk.
  if (role_map_ns_only || (ns.is_dict() && at.ns != NS_PDF_1_7)) {
    return std::nullopt;
  }
  // The stored target is cleaned by namespaced_type and always lands in the default namespace.
  if (const auto target = roles.lookup(at.type)) {
    return std::pair(namespaced_type(*target, Object()), Object());
  }
  return std::nullopt;
}

// Bounds both walks in in_namespaces; a way still going after 256 steps ends with neither a
// standard type nor a cycle.
constexpr int kMaxNamespaceSteps = 256;

} // namespace

NamespacedRole RoleMap::in_namespaces(std::string_view type, const Object &ns) const {
  NamespacedRole role;
  role.own = namespaced_type(type, ns);
  // NamespacedType compares type and key but not the URI, so a visit is identified by type and
  // namespace dictionary.
  std::set<NamespacedType> met;
  NamespacedType at = role.own;
  Object at_ns = ns;
  for (int step = 0; step < kMaxNamespaceSteps; ++step) {
    if (!met.insert(at).second) {
      role.cycle = true; // even a standard type mapped to itself
      break;
    }
    // Skipping step 0 lets the element's own type be mapped even when it is standard; it counts as
    // standard only when it has no mapping.
    if (step > 0 && is_standard_in_namespace(at.type, at.ns)) {
      role.standard = at;
      break;
    }
    auto next = rm_namespace_step(at, at_ns, *this, false);
    if (!next) {
      if (is_standard_in_namespace(at.type, at.ns)) {
        role.standard = at;
      }
      break;
    }
    at = std::move(next->first);
    at_ns = std::move(next->second);
  }
  if (ns.is_dict()) {
    // RoleMapNS alone: the first type met in each namespace.
    std::map<std::string, std::string> first_in;
    // Only an explicit namespace is checked: e.g. Foo in dictionary "12 0" mapped through other
    // namespaces back into "12 0" as Baz records Foo as same_namespace.
    NamespacedType on = role.own;
    Object on_ns = ns;
    std::set<NamespacedType> passed;
    // passed stops the walk where a type and key repeat, so re-entering a namespace with the same
    // type is not reported.
    for (int step = 0; step < kMaxNamespaceSteps && passed.insert(on).second; ++step) {
      const auto [it, fresh] = first_in.emplace(on.key, on.type);
      if (!fresh && it->second != on.type) {
        role.same_namespace = NamespacedType{it->second, on.ns, on.key};
        break;
      }
      auto next = rm_namespace_step(on, on_ns, *this, true);
      if (!next) {
        break;
      }
      on = std::move(next->first);
      on_ns = std::move(next->second);
    }
  }
  return role;
}

std::string resolve_role(const std::string &raw_type, const RoleMap &role_map) {
  return role_map.resolve_chain(raw_type);
}

} // namespace zelvora::pdf
