/*
 * Computes SHA-256 as a stream. update accepts bytes in any chunking, keeps a partial 64-byte
 * block in buffer_ and folds each full block into the eight-word state_ via compress. hex_digest
 * sends the padding through update, so the last blocks take the same path, and then prints the
 * state. sha256_hex and sha256_file_hex wrap this for a string and for a file read in 64 KiB
 * blocks.
 */
#include "sha256.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace zelvora {

namespace {

// Round constants of the standard; compress adds one in each of its 64 rounds.
constexpr std::array<std::uint32_t, 64> kShaRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotate right; every caller passes n between 2 and 25, so neither shift is by 32.
constexpr std::uint32_t sha_rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr size_t kShaFileBlock = 1 << 16;

} // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::compress(const unsigned char *block) {
  std::array<std::uint32_t, 64> w{};
  for (int i = 0; i < 16; ++i) {
    // Reads the block as sixteen big-endian words: bytes 00 00 01 02 give 0x00000102.
    w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
           (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
  }
  // Extends the schedule to 64 words, each built from four earlier ones; sums wrap modulo 2^32 as
  // uint32_t arithmetic does.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = sha_rotr(w[i - 15], 7) ^ sha_rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = sha_rotr(w[i - 2], 17) ^ sha_rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = sha_rotr(e, 6) ^ sha_rotr(e, 11) ^ sha_rotr(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choice + kShaRound[i] + w[i];
    const std::uint32_t s0 = sha_rotr(a, 2) ^ sha_rotr(a, 13) ^ sha_rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added into the state rather than replacing it, so each block depends on
  // all the blocks before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(std::string_view bytes) {
  total_bytes_ += bytes.size();
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t left = bytes.size();
  // First tops up a partly filled buffer; if the input still does not fill it, nothing is
  // compressed yet.
  if (buffered_ > 0) {
    const size_t take = std::min(left, buffer_.size() - buffered_);
    std::copy_n(data, take, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += take;
    data += take;
    left -= take;
    if (buffered_ < buffer_.size()) {
      return;
    }
    compress(buffer_.data());
    buffered_ = 0;
  }
  // Full blocks are compressed straight from the input without copying; the remainder, under 64
  // bytes, waits in the buffer for the next call.
  for (; left >= buffer_.size(); data += buffer_.size(), left -= buffer_.size()) {
    compress(data);
  }
  std::copy_n(data, left, buffer_.begin());
  buffered_ = left;
}

std::string Sha256::hex_digest() {
  // Taken before the padding goes through update, which adds to total_bytes_ itself.
  const std::uint64_t bits = total_bytes_ * 8;
  // Padding: one 1 bit, zeros up to 56 bytes modulo 64, then the length in bits (big-endian).
  std::string tail(1, '\x80');
  // Makes buffered_ + 1 + zeros + 8 a multiple of 64: with 3 bytes buffered, 52 zeros give one
  // block; with 60 buffered, 59 zeros give two.
  tail.append((buffered_ < 56 ? 55 - buffered_ : 119 - buffered_), '\0');
  for (int shift = 56; shift >= 0; shift -= 8) {
    tail.push_back(static_cast<char>((bits >> shift) & 0xff));
  }
  update(tail);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint32_t word : state_) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      out.push_back(kDigits[(word >> shift) & 0x0f]);
    }
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex_digest();
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path &path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  Sha256 sha;
  std::vector<char> block(kShaFileBlock);
  // The last read stops short of a full block, but gcount still reports its bytes, so they are
  // hashed before the loop ends.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    sha.update(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
  }
  // Only a clean end of file counts; a read error leaves no digest.
  if (in.bad() || !in.eof()) {
    return std::nullopt;
  }
  return sha.hex_digest();
}

} // namespace zelvora
