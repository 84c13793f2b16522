#pragma once
// Shared helpers of the tests: temporary folders, environment overrides, tiny PDFs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) an environment variable for the scope.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const std::optional<std::string> &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

void write_text(const std::filesystem::path &path, const std::string &content);
// Writes a shell script and makes it executable.
void write_script(const std::filesystem::path &path, const std::string &body);

// A valid PDF with `pages` pages, each showing "Seite N" in Helvetica.
std::string make_pdf(int pages);

// The test worker executable (job table plus test jobs), set by the build.
std::filesystem::path test_worker_path();

// True while a process with this pid exists and is not a zombie.
bool process_alive(int pid);

} // namespace zelvora::test
