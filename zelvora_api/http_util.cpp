/*
 * Builds the JSON answers of the API and reads JSON request bodies. Errors take the form of a list
 * of records with loc, msg and type fields, sent under "detail"; json_body raises them as a
 * ServiceError with status 422.
 */
#include "http_util.hpp"

#include "services/service_error.hpp"
#include "util/text.hpp"

namespace zelvora::api {

using services::ServiceError;

void send_json(httplib::Response &res, const Json &body, int status) {
  res.status = status;
  res.set_content(dump_json(body), "application/json");
}

// Every error answer wraps its payload as {"detail": …}.
void send_detail(httplib::Response &res, int status, const Json &detail) {
  send_json(res, Json{{"detail", detail}}, status);
}

// The loc field is always a two-element path, for example ["body", "name"].
Json validation_error(const std::string &location, const std::string &field, const std::string &msg,
                      const std::string &type) {
  Json error = Json::object();
  error["loc"] = Json::array({location, field});
  error["msg"] = msg;
  error["type"] = type;
  return error;
}

Json missing_field_detail(const std::string &location, const std::string &field) {
  return Json::array({validation_error(location, field, "field required", "value_error.missing")});
}

Json json_body(const httplib::Request &req) {
  // The media type is lowercased, cut at ';' and trimmed, so "Application/Problem+JSON;
  // charset=utf-8" is accepted as "application/problem+json".
  const std::string type = ascii_lower(req.get_header_value("Content-Type"));
  const std::string media = type.substr(0, type.find(';'));
  const std::string_view trimmed = trim_ascii(media);
  const bool is_json = trimmed == "application/json" ||
                       (trimmed.starts_with("application/") && trimmed.ends_with("+json"));
  if (!is_json) {
    Json error = Json::object();
    error["loc"] = Json::array({"body"});
    error["msg"] = "Content-Type application/json erwartet";
    error["type"] = "value_error.content_type";
    throw ServiceError(422, Json::array({error}));
  }
  // Bodies that fail to parse are rejected, and so are arrays and scalars; loc here is just
  // ["body"].
  auto body = parse_json(req.body);
  if (!body || !body->is_object()) {
    Json error = Json::object();
    error["loc"] = Json::array({"body"});
    error["msg"] = "ungültiges JSON-Objekt";
    error["type"] = "value_error.jsondecode";
    throw ServiceError(422, Json::array({error}));
  }
  return std::move(*body);
}

} // namespace zelvora::api
