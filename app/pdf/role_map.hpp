#pragma once
// The document's role map and the resolution of custom structure types.

#include "object.hpp"

#include <map>
#include <string>

namespace zelvora::pdf {

using RoleMap = std::map<std::string, std::string>;

// Entries of /RoleMap of the structure tree root, names without "/"; entries with an empty key
// or value are skipped. Empty when missing or not a dictionary.
RoleMap read_role_map(const Object &struct_tree_root);

// Follows the map from `raw_type` (trimmed, "/" removed) while the current name is a key and
// has not been visited: a cycle stops at the first repeated name.
std::string resolve_role(const std::string &raw_type, const RoleMap &role_map);

// Trimmed, one leading "/" removed.
std::string clean_type_name(std::string_view name);

} // namespace zelvora::pdf
