#pragma once
// Where read-only resources ship and where user data lives.

#include <filesystem>
#include <optional>

namespace zelvora {

// Directory with the read-only resources (app/rules, locales, zelvora_web). In an installed
// layout that is <prefix>/share/zelvora-pdf beside the executable's bin folder; in a build of
// the source tree it is the tree's root. Nothing is ever written below it.
std::filesystem::path repo_root();

// Testable core of repo_root(): the installed resource directory for `executable` when it
// exists, else `source_root` when that holds the resources, else nothing.
std::optional<std::filesystem::path>
resolve_resource_root(const std::filesystem::path &executable,
                      const std::filesystem::path &source_root);

// True when repo_root() is the resource directory of an installation, not a source tree.
bool is_packaged();

// The source tree this program was built from (compiled in; may no longer exist).
std::filesystem::path source_root();

// ~/.zelvora-pdf, read from HOME at every call (always writable, independent of the install).
std::filesystem::path user_data_root();

// A path from the environment variable `name` with a leading "~" expanded to the home
// directory, or `fallback` when the variable is unset or empty.
std::filesystem::path path_from_env(const char *name, const std::filesystem::path &fallback);

// The running executable (/proc/self/exe), or empty when it cannot be read.
std::filesystem::path current_executable();

} // namespace zelvora
