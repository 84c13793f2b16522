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

RoleMap RoleMap::read(const Object &struct_tree_root) {
  RoleMap map;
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
    if (it == entries_.end()) {
      return role;
    }
    current = it->second;
  }
}

std::string resolve_role(const std::string &raw_type, const RoleMap &role_map) {
  return role_map.resolve_chain(raw_type);
}

} // namespace zelvora::pdf
