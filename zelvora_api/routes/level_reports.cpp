/*
 * Serves the level reports as PDF downloads. Levels 2 and 3 are built from a stored check. Level 1
 * is built from a request body, which is validated first. Validation gathers every error into one
 * list with dotted field paths, such as "manual_checks.0.sub_aspects.2.title", and throws a single
 * 422. Each report uses the settings language and is sent as an attachment with no-store caching.
 */
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "reports/level_reports.hpp"
#include "services/check_store.hpp"
#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "util/text.hpp"

namespace zelvora::api {

using services::ServiceError;

namespace {

void send_level_file(httplib::Response &res, services::LevelReportFile file) {
  res.set_header("Content-Disposition", "attachment; filename=\"" + file.filename + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(file.bytes), "application/pdf");
}

// A text field of the request: absent or null is fine unless required; otherwise a string of
// at most `limit` characters (0: no limit).
void lr_check_text(Json &errors, const Json &map, const char *key, const std::string &where,
                   size_t limit, bool required, bool nullable = false) {
  const std::string field = where.empty() ? std::string(key) : where + "." + key;
  // A null is skipped here only when the field is optional, so a null required field falls through
  // to the type check.
  if (!map.contains(key) || (map[key].is_null() && !required)) {
    if (required) {
      errors.push_back(validation_error("body", field, "field required", "value_error.missing"));
    }
    return;
  }
  const Json &value = map[key];
  if (!value.is_string()) {
    // A null on a required field is reported as "str type expected", not as missing, unless
    // nullable is set.
    if (!(nullable && value.is_null())) {
      errors.push_back(validation_error("body", field, "str type expected", "type_error.str"));
    }
    return;
  }
  if (limit > 0 && utf8_length(value.get_ref<const std::string &>()) > limit) {
    errors.push_back(validation_error(
        "body", field, "ensure this value has at most " + std::to_string(limit) + " characters",
        "value_error.any_str.max_length"));
  }
}

// A list field: absent or null is an empty list.
const Json *lr_list(Json &errors, const Json &map, const char *key, const std::string &where) {
  if (!map.contains(key) || map[key].is_null()) {
    return nullptr;
  }
  // Also returns nullptr after recording the error, so the caller skips the loop over a non-list.
  if (!map[key].is_array()) {
    errors.push_back(validation_error("body", where.empty() ? std::string(key) : where + "." + key,
                                      "value is not a valid list", "type_error.list"));
    return nullptr;
  }
  return &map[key];
}

// Only records the error; callers skip non-object elements themselves.
void lr_check_object(Json &errors, const Json &value, const std::string &where) {
  if (!value.is_object()) {
    errors.push_back(
        validation_error("body", where, "value is not a valid dict", "type_error.dict"));
  }
}

} // namespace

// The level-1 request's fields: types and maximum lengths; 422 with the list of errors.
void validate_level1_request(const Json &body) {
  Json errors = Json::array();
  lr_check_text(errors, body, "pdf_name", "", 200, false);
  lr_check_text(errors, body, "audit_notes", "", 5000, false);
  // check_id is the only field that may be null.
  lr_check_text(errors, body, "check_id", "", 120, false, true);
  if (const Json *checks = lr_list(errors, body, "manual_checks", "")) {
    for (size_t i = 0; i < checks->size(); ++i) {
      const Json &check = (*checks)[i];
      const std::string where = "manual_checks." + std::to_string(i);
      lr_check_object(errors, check, where);
      if (!check.is_object()) {
        continue;
      }
      // id is required and has no length limit.
      lr_check_text(errors, check, "id", where, 0, true);
      lr_check_text(errors, check, "title", where, 300, false);
      lr_check_text(errors, check, "status", where, 32, false);
      lr_check_text(errors, check, "comment", where, 2000, false);
      if (const Json *subs = lr_list(errors, check, "sub_aspects", where)) {
        for (size_t j = 0; j < subs->size(); ++j) {
          const Json &sub = (*subs)[j];
          const std::string sub_where = where + ".sub_aspects." + std::to_string(j);
          lr_check_object(errors, sub, sub_where);
          if (!sub.is_object()) {
            continue;
          }
          lr_check_text(errors, sub, "id", sub_where, 0, true);
          lr_check_text(errors, sub, "title", sub_where, 300, false);
          lr_check_text(errors, sub, "status", sub_where, 32, false);
        }
      }
    }
  }
  if (const Json *custom = lr_list(errors, body, "custom_checks", "")) {
    for (size_t i = 0; i < custom->size(); ++i) {
      const std::string where = "custom_checks." + std::to_string(i);
      lr_check_object(errors, (*custom)[i], where);
      if ((*custom)[i].is_object()) {
        // Each custom check needs a text of at most 2000 characters.
        lr_check_text(errors, (*custom)[i], "text", where, 2000, true);
      }
    }
  }
  if (!errors.empty()) {
    throw ServiceError(422, errors);
  }
}

void send_level_report_pdf(App &app, const std::string &raw_check_id, int level,
                           httplib::Response &res) {
  send_level_file(res, services::level_report_for_check(app.store(), raw_check_id, level,
                                                        services::settings_language()));
}

void send_level1_report_pdf(App &app, const Json &body, httplib::Response &res) {
  validate_level1_request(body);
  send_level_file(
      res, services::level1_report_for_request(app.store(), body, services::settings_language()));
}

void register_level_report_routes(App &app) {
  for (const int level : {2, 3}) {
    const std::string n = std::to_string(level);
    // The escaped dot makes the route match ".pdf" literally.
    app.get("/api/checks/(.+)/report/level" + n + "\\.pdf",
            {"", "/api/checks/{check_id}/report/level" + n + ".pdf", "report",
             "level-" + n + " report PDF"},
            [&app, level](const httplib::Request &req, httplib::Response &res) {
              send_level_report_pdf(app, req.matches[1].str(), level, res);
            });
  }
  app.post("/api/report/level1.pdf",
           {"", "/api/report/level1.pdf", "report", "level-1 visual-review documentation PDF"},
           [&app](const httplib::Request &req, httplib::Response &res) {
             // The body is parsed before validation, so a body that cannot be parsed never reaches
             // validate_level1_request.
             send_level1_report_pdf(app, json_body(req), res);
           });
}

} // namespace zelvora::api
