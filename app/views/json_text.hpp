#pragma once
// A text member of a cached report, as the views read it.

#include "util/json.hpp"

#include <string>

namespace zelvora::services {

// The value when it is a non-empty text, else `fallback`.
inline std::string json_text_or(const Json &value, const std::string &fallback) {
  return value.is_string() && !value.get_ref<const std::string &>().empty()
             ? value.get<std::string>()
             : fallback;
}

} // namespace zelvora::services
