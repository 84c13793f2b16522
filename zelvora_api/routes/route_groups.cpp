/*
 * Builds the fixed table of route groups once and hands every caller the same instance. Each entry
 * pairs a group name and tag, identical strings here, with the function that registers that
 * group's routes on an App. The "report" entry registers the level-report routes.
 */
#include "route_groups.hpp"

namespace zelvora::api {

const std::vector<RouteGroup> &route_groups() {
  static const std::vector<RouteGroup> groups = {
      {"health", "health", register_health_routes},
      {"locale", "locale", register_locale_routes},
      {"mock", "mock", register_mock_routes},
      {"settings", "settings", register_settings_routes},
      {"manual-profiles", "manual-profiles", register_manual_profiles_routes},
      {"reviewers", "reviewers", register_reviewers_routes},
      {"reports", "reports", register_reports_routes},
      {"checks", "checks", register_checks_routes},
      {"pages", "pages", register_pages_routes},
      {"annotated", "annotated", register_annotated_routes},
      {"report", "report", register_level_report_routes},
      {"ignored", "ignored", register_ignored_routes},
      {"preview", "preview", register_preview_routes},
      {"batch", "batch", register_batch_routes},
  };
  // The table is a function-local static, so it is built on the first call and stays alive for the
  // rest of the program.
  return groups;
}

} // namespace zelvora::api
