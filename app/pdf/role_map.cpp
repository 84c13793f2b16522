#include "role_map.hpp"

#include "util/text.hpp"

#include <set>

namespace zelvora::pdf {

std::string clean_type_name(std::string_view name) {
  std::string_view t = trim_ascii(name);
  if (!t.empty() && t.front() == '/') {
    t.remove_prefix(1);
  }
  return std::string(t);
}

RoleMap read_role_map(const Object &struct_tree_root) {
  RoleMap map;
  const Object roles = struct_tree_root.get("RoleMap");
  if (!roles.is_dict()) {
    return map;
  }
  for (const std::string &key : roles.keys()) {
    const auto value = roles.get(key).name_or_string();
    const std::string k = clean_type_name(key);
    const std::string v = value ? clean_type_name(*value) : std::string();
    if (!k.empty() && !v.empty()) {
      map.emplace(k, v);
    }
  }
  return map;
}

std::string resolve_role(const std::string &raw_type, const RoleMap &role_map) {
  std::string current = clean_type_name(raw_type);
  std::set<std::string> visited{current};
  for (auto it = role_map.find(current); it != role_map.end(); it = role_map.find(current)) {
    const std::string next = clean_type_name(it->second);
    if (!visited.insert(next).second) {
      break;
    }
    current = next;
  }
  return current;
}

} // namespace zelvora::pdf
