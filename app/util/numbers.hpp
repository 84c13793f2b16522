#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace zelvora {

// Nearest integer, ties to the even one (0.5 -> 0, 1.5 -> 2, 127.5 -> 128), as the stored
// reports have always rounded. std::round would round ties away from zero.
inline double round_half_even(double value) { return std::nearbyint(value); }

inline long long round_half_even_ll(double value) {
  return static_cast<long long>(std::nearbyint(value));
}

// The whole text as a decimal integer (optional leading "-"), else nothing.
inline std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

} // namespace zelvora
