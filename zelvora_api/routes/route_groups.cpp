#include "route_groups.hpp"

namespace zelvora::api {

const std::vector<RouteGroup> &route_groups() {
  static const std::vector<RouteGroup> groups = {
      {"health", "health", register_health_routes},
      {"checks", "checks", register_checks_routes},
  };
  return groups;
}

} // namespace zelvora::api
