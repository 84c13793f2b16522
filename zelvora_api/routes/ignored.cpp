/*
 * Routes to list, hide and show again the ignored findings of a check. The check id comes from the
 * first URL group and the finding id from the second. The list route turns the stored map of
 * finding id to entry into items, using an empty string for any reason or time that is missing or
 * not a string. PUT checks the check id, then the reason body, then the finding id, then that the
 * check's PDF exists. DELETE does the same without the reason.
 */
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "services/check_store.hpp"
#include "views/ignored_findings.hpp"
#include "services/service_error.hpp"
#include "util/text.hpp"

namespace zelvora::api {
using services::ServiceError;

namespace {

std::string finding_id_of(const httplib::Request &req) {
  // The group is "(.*)", so an empty id can arrive here and is refused with 400.
  const std::string id = req.matches[2].str();
  if (id.empty() || utf8_length(id) > services::MAX_FINDING_ID_CHARS) {
    throw ServiceError(400, "invalid finding_id");
  }
  return id;
}

void require_pdf(const services::CheckStore &store, const std::string &check_id) {
  std::error_code ec;
  // A check counts as existing when its stored PDF is a regular file; a filesystem error counts as
  // not found.
  if (!std::filesystem::is_regular_file(store._pdf_path(check_id), ec)) {
    throw ServiceError(404, "check not found");
  }
}

// IgnoreRequest: `reason`, text of 1 to 500 characters.
std::string reason_of(const httplib::Request &req) {
  const Json body = json_body(req);
  const Json &reason = json_member(body, "reason");
  // A missing field is reported before the type and length checks. Each later failure is a
  // one-item list in the same validation format.
  if (!body.contains("reason")) {
    throw ServiceError(422, missing_field_detail("body", "reason"));
  }
  const auto invalid = [](const std::string &msg, const std::string &type) {
    return ServiceError(422, Json::array({validation_error("body", "reason", msg, type)}));
  };
  if (!reason.is_string()) {
    throw invalid("str type expected", "type_error.str");
  }
  // Length is counted by utf8_length, not in bytes.
  const size_t length = utf8_length(reason.get_ref<const std::string &>());
  if (length < 1) {
    throw invalid("ensure this value has at least 1 characters", "value_error.any_str.min_length");
  }
  if (length > services::MAX_IGNORE_REASON_CHARS) {
    throw invalid("ensure this value has at most 500 characters", "value_error.any_str.max_length");
  }
  return reason.get<std::string>();
}

} // namespace

void register_ignored_routes(App &app) {
  const std::string base = "/api/checks/(.+)/ignored";
  app.get(base, {"", "/api/checks/{check_id}/ignored", "ignored", "list hidden findings"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            const std::string check_id = services::_safe_check_id(req.matches[1].str());
            Json items = Json::array();
            const Json map = services::load_ignored(app.store(), check_id);
            for (const auto &[id, entry] : map.items()) {
              const auto text = [&entry = entry](const char *key) {
                const Json &v = json_member(entry, key);
                return v.is_string() ? v.get<std::string>() : std::string();
              };
              items.push_back({{"finding_id", id},
                               {"reason", text("reason")},
                               {"ignored_at", text("ignored_at")}});
            }
            send_json(res, {{"items", std::move(items)}});
          });
  app.put(base + "/(.*)",
          {"", "/api/checks/{check_id}/ignored/{finding_id}", "ignored", "hide a finding"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            const std::string check_id = services::_safe_check_id(req.matches[1].str());
            // The body is validated before the finding id and before the PDF lookup, so a bad
            // reason is reported first.
            const std::string reason = reason_of(req);
            const std::string finding_id = finding_id_of(req);
            require_pdf(app.store(), check_id);
            send_json(res, services::ignore_finding(app.store(), check_id, finding_id, reason));
          });
  app.del(
      base + "/(.*)",
      {"", "/api/checks/{check_id}/ignored/{finding_id}", "ignored", "show a hidden finding again"},
      [&app](const httplib::Request &req, httplib::Response &res) {
        const std::string check_id = services::_safe_check_id(req.matches[1].str());
        const std::string finding_id = finding_id_of(req);
        require_pdf(app.store(), check_id);
        // "removed" carries whatever unignore_finding returns.
        send_json(res,
                  {{"removed", services::unignore_finding(app.store(), check_id, finding_id)}});
      });
}

} // namespace zelvora::api
