#pragma once
// The document's role map and the resolution of custom structure types.
//
// One reader and one type for every user. The users resolve in different ways, each kept on
// purpose (their reports depend on it), so each way is a named member:
//   lookup          one step, as written (the tag tree shows the direct role);
//   resolve_chain   the whole chain until a name repeats (the structure walk, the checks);
//   resolve_steps   at most n steps, stopping at a self-map (nesting rules, first heading);
//   first_standard  up to the first standard type, with cycle and remap facts (the validator).
//   in_namespaces   the PDF 2.0 way: types in namespaces, RoleMapNS before RoleMap.

#include "object.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zelvora::pdf {

// Trimmed, one leading "/" removed.
std::string clean_type_name(std::string_view name);

// Where the role map leads a type on the way to a standard type.
struct StandardRole {
  // The first standard type reached (a standard type stands for itself); none when the way
  // loops before one or ends at an unmapped custom name.
  std::optional<std::string> standard;
  // The way loops: before a standard type, or on from the standard type reached.
  bool cycle = false;
  // The standard type reached is itself a key of the map and its way on does not loop.
  std::optional<std::string> remapped;
};

// The standard structure namespaces of PDF 1.7 (also the namespace of elements without /NS) and
// PDF 2.0, and MathML, whose every type counts as standard.
inline constexpr std::string_view NS_PDF_1_7 = "http://iso.org/pdf/ssn";
inline constexpr std::string_view NS_PDF_2_0 = "http://iso.org/pdf2/ssn";
inline constexpr std::string_view NS_MATHML = "http://www.w3.org/1998/Math/MathML";

// Whether `type` is a standard structure type of the namespace with URI `ns`. PDF 2.0 knows
// H1, H2, … without an upper bound; PDF 1.7 stops at H6; other namespaces have none.
bool is_standard_in_namespace(std::string_view type, std::string_view ns);

// A structure type in a namespace. `ns` is the namespace's URI, NS_PDF_1_7 for elements without
// /NS; `key` tells two namespace dictionaries apart ("" for the default namespace).
struct NamespacedType {
  std::string type;
  std::string ns;
  std::string key;
  bool operator<(const NamespacedType &o) const {
    return std::tie(type, key) < std::tie(o.type, o.key);
  }
  bool operator==(const NamespacedType &o) const { return type == o.type && key == o.key; }
  // "<namespace URI>:<type>", as reports name a type.
  std::string qualified() const { return ns + ":" + type; }
};

// Where the PDF 2.0 way leads an element's type.
struct NamespacedRole {
  NamespacedType own;                     // the element's type in its namespace
  std::optional<NamespacedType> standard; // the first standard type on the way
  bool cycle = false;                     // the way comes back to a type met before
  // Following RoleMapNS alone from an explicit namespace, the first type met in a namespace
  // that the way later enters again with another type; none when that never happens.
  std::optional<NamespacedType> same_namespace;
};

class RoleMap {
public:
  RoleMap() = default;
  // Entries as given (names are cleaned only where a resolution cleans them).
  RoleMap(std::initializer_list<std::pair<const std::string, std::string>> entries)
      : entries_(entries) {}

  // /RoleMap of the structure tree root, names without "/". An entry whose key or value is
  // empty after trimming is skipped with a warning; a /RoleMap that is not a dictionary gives an
  // empty map and a warning. Missing: empty, no warning. The first of two keys that clean to
  // the same name wins.
  static RoleMap read(const Object &struct_tree_root);

  // What reading found wrong, in the order met.
  const std::vector<std::string> &warnings() const { return warnings_; }
  bool empty() const { return entries_.empty(); }

  // The direct target of `name` as stored; nothing when `name` is not a key.
  std::optional<std::string> lookup(const std::string &name) const;

  // Follows the map from `raw_type` (trimmed, "/" removed, each target cleaned the same way)
  // while the current name is a key and the target has not been visited: a cycle stops at the
  // last name before the first repeated one; a self-map leaves the name as it is.
  std::string resolve_chain(std::string_view raw_type) const;

  // At most `max_steps` lookups from `name` (taken as it is, not cleaned), stopping where a
  // name is not a key or maps to itself. A cycle is followed round until the steps run out.
  std::string resolve_steps(const std::string &name, int max_steps) const;

  // From `name` through the map until `is_standard` holds (a standard type is not resolved
  // further). A name met twice before that is a cycle; an unmapped non-standard name ends
  // without a standard type. Where the standard type reached is a key of the map, its own
  // chain is followed: a loop back to a name already met is a cycle, else it is `remapped`.
  StandardRole first_standard(const std::string &name,
                              const std::function<bool(const std::string &)> &is_standard) const;

  // The PDF 2.0 way from `type` in the namespace dictionary `ns` (null: no /NS). A namespace
  // with a /RoleMapNS dictionary maps through it, a name value into the default namespace, an
  // array [name, namespace] into that namespace; the default namespace and the PDF 1.7
  // namespace without /RoleMapNS map through /RoleMap; any other namespace does not map. The
  // element's own type is mapped even when it is standard; after that, the first standard type
  // met ends the way. A type met twice ends it without a standard type (`cycle`), also a
  // standard type that maps to itself.
  NamespacedRole in_namespaces(std::string_view type, const Object &ns) const;

private:
  std::map<std::string, std::string> entries_;
  std::vector<std::string> warnings_;
};

// The URI of a namespace dictionary and the key that tells it apart; NS_PDF_1_7 and "" for a
// null object.
NamespacedType namespaced_type(std::string_view type, const Object &ns);

// The same as `role_map.resolve_chain(raw_type)`.
std::string resolve_role(const std::string &raw_type, const RoleMap &role_map);

} // namespace zelvora::pdf
