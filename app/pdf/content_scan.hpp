#pragma once
// A light tokenising pass over content-stream bytes: operators with their operands, without
// interpreting graphics. For readers that only need which operators a stream uses (XObject
// invocations, marked-content property lists) and must not pay for a full interpretation.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::pdf {

struct ContentOperand {
  enum class Kind { name, integer, real, string, boolean, null, array, dict, other };
  Kind kind = Kind::other;
  std::string text;                  // name without "/", string bytes, number as written
  std::vector<ContentOperand> items; // array
  std::vector<std::pair<std::string, ContentOperand>> entries; // dict, keys without "/"

  const ContentOperand *find(std::string_view key) const; // dict entry or nothing
};

// Calls `visit` for every operator in order with its operands (at most the last 32). Inline
// image data is skipped. `visit` returns false to stop. False when the bytes could not be read
// to the end (the operators before the fault have been visited).
bool scan_content(
    std::string_view data,
    const std::function<bool(std::string_view op, const std::vector<ContentOperand> &)> &visit);

} // namespace zelvora::pdf
