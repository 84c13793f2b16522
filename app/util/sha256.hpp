#pragma once
// SHA-256 (FIPS 180-4), for the checksums that exports carry of the checked document.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora {

class Sha256 {
public:
  Sha256();
  void update(std::string_view bytes);
  // Lower-case hexadecimal digest (64 digits). Ends the computation: call once.
  std::string hex_digest();

private:
  void compress(const unsigned char *block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

std::string sha256_hex(std::string_view bytes);

// Digest of a file's contents, read in blocks (large documents are never held whole); nothing
// when the file is missing, not a regular file or cannot be read to its end.
std::optional<std::string> sha256_file_hex(const std::filesystem::path &path);

} // namespace zelvora
