#pragma once
// JSON with preserved key order. Key order is part of every stored and served record.

#include "util/ordered_map.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora {

using Json = nlohmann::basic_json<ordered_map>;

} // namespace zelvora

// The JSON type's members are compiled once, in json.cpp, not again in every file that uses
// them (most of the build's time went into instantiating them over and over).
extern template class nlohmann::basic_json<zelvora::ordered_map>;

namespace zelvora {

// Serialises without ever throwing: text from PDFs may hold invalid UTF-8, which is replaced
// by U+FFFD instead of failing the whole write. Non-ASCII stays unescaped. indent < 0: compact.
std::string dump_json(const Json &value, int indent = -1);

// Appends `text` as a JSON string literal (quotes, escapes; invalid UTF-8 replaced), for
// writers that produce large documents without building them in memory first.
void append_json_string(std::string &out, std::string_view text);
// The same for text known to be well-formed UTF-8 (no check, no copy).
void append_json_escaped(std::string &out, std::string_view text);

// Parses text; nothing on a syntax error.
std::optional<Json> parse_json(std::string_view text);

// The value, or null when absent (records send every declared field).
template <class T> Json json_or_null(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

// The value under `key` of a map, or null when the key is absent or `map` is not a map.
const Json &json_member(const Json &map, const char *key);

// "Taken by truthiness": false, 0, empty text, null, empty list or object are false.
bool json_truthy(const Json &value);

} // namespace zelvora
