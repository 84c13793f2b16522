/*
 * Builds the cache key of a file from one pair of filesystem queries (modification time, then
 * size), and hashes a key by folding the hashes of its three parts together.
 */
#include "file_key.hpp"

namespace zelvora {

namespace fs = std::filesystem;

FileKey FileKey::of(const fs::path &path) {
  std::error_code ec;
  // Starting from the unreadable-file key means a failure in either query returns it with neither
  // mtime nor size half-filled.
  FileKey key{path.string(), fs::file_time_type::min(), static_cast<std::uintmax_t>(-1)};
  const auto mtime = fs::last_write_time(path, ec);
  if (ec) {
    return key;
  }
  const auto size = fs::file_size(path, ec);
  if (ec) {
    return key;
  }
  key.mtime = mtime;
  key.size = size;
  return key;
}

size_t FileKeyHash::operator()(const FileKey &key) const {
  size_t h = std::hash<std::string>()(key.path);
  for (const size_t part : {std::hash<long long>()(key.mtime.time_since_epoch().count()),
                            std::hash<std::uintmax_t>()(key.size)}) {
    h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

} // namespace zelvora
