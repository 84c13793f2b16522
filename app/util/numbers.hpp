#pragma once

#include <cmath>

namespace zelvora {

// Nearest integer, ties to the even one (0.5 -> 0, 1.5 -> 2, 127.5 -> 128), as the stored
// reports have always rounded. std::round would round ties away from zero.
inline double round_half_even(double value) { return std::nearbyint(value); }

inline long long round_half_even_ll(double value) {
  return static_cast<long long>(std::nearbyint(value));
}

} // namespace zelvora
