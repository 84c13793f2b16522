#include "json.hpp"

namespace zelvora {

std::string dump_json(const Json &value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) {
    return std::nullopt;
  }
  return parsed;
}

bool json_truthy(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null:
  case Json::value_t::discarded:
    return false;
  case Json::value_t::boolean:
    return value.get<bool>();
  case Json::value_t::number_integer:
    return value.get<long long>() != 0;
  case Json::value_t::number_unsigned:
    return value.get<unsigned long long>() != 0;
  case Json::value_t::number_float:
    return value.get<double>() != 0.0;
  case Json::value_t::string:
    return !value.get_ref<const std::string &>().empty();
  case Json::value_t::array:
  case Json::value_t::object:
  case Json::value_t::binary:
    return !value.empty();
  }
  return false;
}

} // namespace zelvora
