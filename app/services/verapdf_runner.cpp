/*
 * Finds the veraPDF executable by walking environment variables, shipped tool folders and the
 * search path, and checks for a Java runtime by running it. get_default_verapdf_binary and
 * _resolve_verapdf_path share search_shipped_and_path, so both try the same shipped copies in the
 * same order. Only the default lookup adds the environment variables and the home fallback.
 */
#include "verapdf_runner.hpp"

#include "bundle_paths.hpp"
#include "util/process.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelvora::services {
namespace fs = std::filesystem;

namespace {

// An empty path counts as missing, and the error_code overload turns a permission or I/O error
// into false instead of throwing.
bool is_existing_file(const fs::path &path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// An unset variable and one set to the empty string are treated alike, so an empty VERAPDF_BIN
// falls through to the next step.
std::optional<std::string> env_value(const char *name) {
  const char *value = std::getenv(name);
  if (!value || !*value) {
    return std::nullopt;
  }
  return std::string(value);
}

// Steps 3 and 4 of the discovery: copies shipped with the application, then the search path.
std::optional<std::string> search_shipped_and_path() {
  std::vector<fs::path> candidates;
  // Only a packaged build looks under repo_root(), and only there is verapdf-gui tried. The
  // source-tree copies are checked in every build, after the packaged ones.
  if (is_packaged()) {
    const fs::path tools = repo_root() / "verapdf-tools";
    candidates.push_back(tools / "verapdf");
    candidates.push_back(tools / "verapdf.bat");
    candidates.push_back(tools / "verapdf-gui");
  }
  const fs::path source_tools = source_root() / "verapdf-tools";
  candidates.push_back(source_tools / "verapdf");
  candidates.push_back(source_tools / "verapdf.bat");
  for (const auto &candidate : candidates) {
    if (is_existing_file(candidate)) {
      return candidate.string();
    }
  }
  // Reached only when no candidate file exists. The names are tried in this order, each looked up
  // on its own.
  for (const char *name : {"verapdf", "verapdf.bat", "verapdf.sh"}) {
    if (auto found = find_on_path(name)) {
      return found->string();
    }
  }
  return std::nullopt;
}

fs::path home_fallback() {
  // With HOME unset the result is the relative path verapdf/verapdf, resolved against the working
  // directory.
  const char *home = std::getenv("HOME");
  return fs::path(home ? home : "") / "verapdf" / "verapdf";
}

} // namespace

std::string get_default_verapdf_binary() {
  if (auto bin = env_value("VERAPDF_BIN")) {
    return *bin;
  }
  if (auto cli = env_value("VERAPDF_CLI"); cli && is_existing_file(*cli)) {
    return *cli;
  }
  if (auto found = search_shipped_and_path()) {
    return *found;
  }
  return home_fallback().string();
}

bool is_verapdf_available(const std::optional<std::string> &verapdf_bin) {
  const std::string path = verapdf_bin ? *verapdf_bin : get_default_verapdf_binary();
  if (path.empty()) {
    return false;
  }
  // stat follows symlinks, so a link to an executable file passes. access tests execute permission
  // for the real user ID.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> _resolve_verapdf_path(const std::optional<std::string> &explicit_path) {
  if (explicit_path) {
    return is_existing_file(*explicit_path) ? explicit_path : std::nullopt;
  }
  return search_shipped_and_path();
}

bool _java_available() {
  const auto java = find_on_path("java");
  if (!java) {
    return false;
  }
  ProcessSpec spec;
  spec.argv = {java->string(), "-version"};
  spec.timeout = std::chrono::seconds(10);
  const ProcessOutcome outcome = run_process(spec);
  return outcome.exited && outcome.exit_code == 0;
}

} // namespace zelvora::services
