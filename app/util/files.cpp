/*
 * Writes files by creating a temporary beside the target, filling and syncing it, then renaming it
 * over the target, removing the temporary and throwing with the system error text on each failure.
 * Also reads whole files and loops raw writes past partial writes and signal interruptions.
 */
#include "files.hpp"

#include "random.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace zelvora {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string &what, const fs::path &path, int err) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(err));
}

} // namespace

void write_file_atomic_via(const fs::path &target, const fs::path &temp, std::string_view content) {
  // O_EXCL makes creation fail if a file already sits at the temporary path, so a name collision
  // throws instead of writing into someone else's file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail("cannot create", temp, errno);
  }
  const char *data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // errno is saved first because close and unlink may overwrite it.
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      fail("cannot write", temp, err);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Syncing before the rename keeps the target from being replaced by a file whose data has not
  // yet reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail("cannot flush", temp, err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail("cannot replace", target, err);
  }
}

void write_file_atomic(const fs::path &target, std::string_view content,
                       std::string_view temp_suffix) {
  fs::path temp = target;
  temp += "." + random_hex(32) + std::string(temp_suffix);
  write_file_atomic_via(target, temp, content);
}

std::optional<std::string> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return buffer.str();
}

bool write_fully(int fd, const char *data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write that returns zero counts as an error, which ends the loop instead of spinning
    // forever.
    if (n <= 0) {
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace zelvora
