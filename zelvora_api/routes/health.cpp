/*
 * Builds the health answer from a status word and a RuntimeStatus: tool and API versions, veraPDF
 * and Java availability and paths, and the validator engine and version. The optional values are
 * passed through json_or_null. GET /api/health always reports "ok" and resolves the runtime status
 * anew on each request.
 */
#include "schemas/health.hpp"
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "util/branding.hpp"

namespace zelvora::api {

Json health_response(const std::string &status, const services::RuntimeStatus &runtime) {
  Json body = Json::object();
  body["status"] = status;
  body["tool_version"] = APP_DISPLAY_VERSION;
  body["api_version"] = HEALTH_API_VERSION;
  body["verapdf_available"] = runtime.verapdf_available;
  body["verapdf_version"] = json_or_null(runtime.verapdf_version);
  body["verapdf_path"] = json_or_null(runtime.verapdf_path);
  body["java_available"] = runtime.java_available;
  body["java_path"] = json_or_null(runtime.java_path);
  body["validator_engine"] = json_or_null(runtime.validator_engine);
  body["validator_version"] = json_or_null(runtime.validator_version);
  return body;
}

void register_health_routes(App &app) {
  app.get("/api/health",
          {"", "/api/health", "health", "liveness, versions, veraPDF and Java status"},
          [](const httplib::Request &, httplib::Response &res) {
            send_json(res, health_response("ok", services::_resolve_verapdf_status()));
          });
}

} // namespace zelvora::api
