#include "bundle_paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

#ifndef ZELVORA_SOURCE_ROOT
#define ZELVORA_SOURCE_ROOT ""
#endif

namespace zelvora {
namespace fs = std::filesystem;

namespace {

// A resource directory is recognised by the web root it always ships.
bool holds_resources(const fs::path &dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir / "zelvora_web", ec);
}

} // namespace

std::optional<fs::path> resolve_resource_root(const fs::path &executable,
                                              const fs::path &source_root) {
  if (!executable.empty()) {
    const fs::path installed = executable.parent_path().parent_path() / "share" / "zelvora-pdf";
    if (holds_resources(installed)) {
      return installed;
    }
  }
  if (holds_resources(source_root)) {
    return source_root;
  }
  return std::nullopt;
}

fs::path current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : exe;
}

fs::path repo_root() {
  if (const char *env = std::getenv("ZELVORA_RESOURCE_ROOT"); env && *env) {
    return fs::path(env);
  }
  if (auto root = resolve_resource_root(current_executable(), fs::path(ZELVORA_SOURCE_ROOT))) {
    return *root;
  }
  // Fall back to the source tree even when it lacks the web root: the callers then report
  // the missing files (503 for the entry page) instead of failing here.
  return fs::path(ZELVORA_SOURCE_ROOT);
}

bool is_packaged() {
  std::error_code ec;
  const fs::path root = repo_root();
  return !fs::equivalent(root, source_root(), ec) && holds_resources(root);
}

fs::path source_root() { return fs::path(ZELVORA_SOURCE_ROOT); }

fs::path path_from_env(const char *name, const fs::path &fallback) {
  const char *value = std::getenv(name);
  if (!value || !*value) {
    return fallback;
  }
  const std::string text = value;
  if (text == "~" || text.rfind("~/", 0) == 0) {
    return user_data_root().parent_path() / text.substr(text.size() > 1 ? 2 : 1);
  }
  return fs::path(text);
}

fs::path user_data_root() {
  const char *home = std::getenv("HOME");
  if (home && *home) {
    return fs::path(home) / ".zelvora-pdf";
  }
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) {
    return fs::path(pw->pw_dir) / ".zelvora-pdf";
  }
  return fs::path(".zelvora-pdf");
}

} // namespace zelvora
