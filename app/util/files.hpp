#pragma once
// Atomic file writes and whole-file reads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora {

// Writes `content` to a fresh temporary file in the target's folder (name: target name + "." +
// 32 random hex digits + `temp_suffix`), flushes it to disk and renames it over `target`, so
// readers see the old or the new file, never a mixture. Throws std::runtime_error on failure
// and leaves no temporary file behind.
void write_file_atomic(const std::filesystem::path &target, std::string_view content,
                       std::string_view temp_suffix = ".tmp");

// Same, with an explicit temporary path (which must lie in the target's folder).
void write_file_atomic_via(const std::filesystem::path &target, const std::filesystem::path &temp,
                           std::string_view content);

// Whole file as bytes; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path &path);

// Writes all `len` bytes to the descriptor (retrying after signals); false on an error.
bool write_fully(int fd, const char *data, size_t len);

} // namespace zelvora
