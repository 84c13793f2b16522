#pragma once

#include <string>

namespace zelvora {

// `digits` lowercase hexadecimal digits from the system's cryptographically strong source.
std::string random_hex(size_t digits);

// Lowercase hexadecimal form (32 digits, no hyphens) of a random version-4 UUID.
std::string uuid4_hex();

} // namespace zelvora
