#pragma once
// The identity of a file's contents as caches see it: its path, modification time and size.
// A file replaced under the same path gets a new key, so nothing derived from the old file is
// served for the new one.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zelvora {

struct FileKey {
  std::string path;
  std::filesystem::file_time_type mtime{};
  std::uintmax_t size = 0;

  // The key of the file at `path` now; a file that cannot be read gets the path with the
  // smallest time and the largest size (no readable file has them).
  static FileKey of(const std::filesystem::path &path);

  bool operator==(const FileKey &) const = default;
  std::strong_ordering operator<=>(const FileKey &) const = default;
};

struct FileKeyHash {
  size_t operator()(const FileKey &key) const;
};

} // namespace zelvora

template <> struct std::hash<zelvora::FileKey> : zelvora::FileKeyHash {};
