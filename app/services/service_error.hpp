#pragma once
// A refusal with an HTTP status and a short detail text (mostly German). Thrown by services
// for their callers' faults (invalid id, unknown check); the HTTP layer answers it as
// {"detail": ...}, the command line prints it.

#include "util/json.hpp"

#include <stdexcept>
#include <string>

namespace zelvora::services {

class ServiceError : public std::runtime_error {
public:
  ServiceError(int status, const std::string &detail)
      : std::runtime_error(detail), status_(status), detail_(detail) {}
  ServiceError(int status, const char *detail) : ServiceError(status, std::string(detail)) {}
  ServiceError(int status, Json detail)
      : std::runtime_error(dump_json(detail)), status_(status), detail_(std::move(detail)) {}

  int status() const { return status_; }
  const Json &detail() const { return detail_; }

private:
  int status_;
  Json detail_;
};

} // namespace zelvora::services
