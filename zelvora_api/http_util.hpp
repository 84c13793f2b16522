#pragma once
// Small helpers shared by the route groups.

#include "util/json.hpp"
#include "util/text.hpp"

#include <httplib.h>

#include <string>

namespace zelvora::api {

inline constexpr const char *NO_CACHE = "no-cache, no-store, must-revalidate";

void send_json(httplib::Response &res, const Json &body, int status = 200);
void send_detail(httplib::Response &res, int status, const Json &detail);

// The JSON body of a request. ServiceError 422 unless the content type is JSON and the body
// parses as a JSON object.
Json json_body(const httplib::Request &req);

// One entry of a validation answer (status 422): where ("body", "query", …), which field,
// the message and its type.
Json validation_error(const std::string &location, const std::string &field, const std::string &msg,
                      const std::string &type);

// The standard answer for a missing required field (status 422).
Json missing_field_detail(const std::string &location, const std::string &field);

using zelvora::html_escape;

} // namespace zelvora::api
