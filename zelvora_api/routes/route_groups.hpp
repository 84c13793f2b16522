#pragma once
// The route groups, registered in this order (it decides matching where paths compete).

#include <httplib.h>

#include "util/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelvora::api {

class App;

struct RouteGroup {
  std::string_view name;
  std::string_view tag;
  void (*register_routes)(App &app);
};

void register_health_routes(App &app);
void register_checks_routes(App &app);
void register_reports_routes(App &app);
void register_settings_routes(App &app);
void register_locale_routes(App &app);
void register_manual_profiles_routes(App &app);
void register_reviewers_routes(App &app);
void register_ignored_routes(App &app);
void register_mock_routes(App &app);
void register_pages_routes(App &app);
void register_preview_routes(App &app);
void register_annotated_routes(App &app);
void register_level_report_routes(App &app);
void register_batch_routes(App &app);

const std::vector<RouteGroup> &route_groups();

// GET /api/checks/{check_id}/annotated.pdf with the raw id from the path (tests call it
// without a server).
void send_annotated_pdf(App &app, const std::string &raw_check_id, httplib::Response &res);

// The level reports with the raw id from the path or the parsed body (tests call them without
// a server). The level-1 body is checked first: 422 with the list of invalid fields.
void send_level_report_pdf(App &app, const std::string &raw_check_id, int level,
                           httplib::Response &res);
void send_level1_report_pdf(App &app, const Json &body, httplib::Response &res);
void validate_level1_request(const Json &body);

} // namespace zelvora::api
