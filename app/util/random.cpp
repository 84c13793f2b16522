/*
 * Produces random identifiers: fill_random fills a byte buffer from getrandom, to_hex turns the
 * bytes into lowercase digits, and the two public functions shape the bytes in between.
 */
#include "random.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <sys/random.h>
#include <vector>

namespace zelvora {

namespace {

// Loops because getrandom may return fewer bytes than asked or be interrupted by a signal; EINTR
// retries, while any other failure or a zero return throws.
void fill_random(unsigned char *out, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::getrandom(out + got, len - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw std::runtime_error("no random source available");
    }
    got += static_cast<size_t>(n);
  }
}

std::string to_hex(const unsigned char *bytes, size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

} // namespace

std::string random_hex(size_t digits) {
  // Rounds up to whole bytes: 5 digits need 3 bytes, whose 6 digits the substr then cuts back to
  // 5.
  std::vector<unsigned char> bytes((digits + 1) / 2);
  fill_random(bytes.data(), bytes.size());
  return to_hex(bytes.data(), bytes.size()).substr(0, digits);
}

std::string uuid4_hex() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  // Overwrites the version nibble and the variant bits, so 122 of the 128 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
  return to_hex(bytes.data(), bytes.size());
}

} // namespace zelvora
