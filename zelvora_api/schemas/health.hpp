#pragma once

#include "services/runtime_status.hpp"
#include "util/json.hpp"

#include <string>

namespace zelvora::api {

inline constexpr const char *HEALTH_API_VERSION = "1";

// HealthResponse: every field present, absent values as null.
Json health_response(const std::string &status, const services::RuntimeStatus &runtime);

} // namespace zelvora::api
