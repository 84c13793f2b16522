#pragma once
// Finding veraPDF and a Java runtime on this machine.

#include <filesystem>
#include <optional>
#include <string>

namespace zelvora::services {

// The executable the analysis runs, first hit wins: VERAPDF_BIN (as it is, untested),
// VERAPDF_CLI (if it exists), copies shipped with the application, the search path, and
// finally ~/verapdf/verapdf. Never fails; may name a file that does not exist.
std::string get_default_verapdf_binary();

// True when the path (default: get_default_verapdf_binary()) names an existing regular file
// that the current user may execute.
bool is_verapdf_available(const std::optional<std::string> &verapdf_bin = std::nullopt);

// With an explicit path: that path when it names an existing file, else nothing (no fallback,
// so a wrong explicit path is reported). Without: the shipped copies, then the search path.
std::optional<std::string>
_resolve_verapdf_path(const std::optional<std::string> &explicit_path = std::nullopt);

// True when `java` is on the search path and `java -version` exits with 0 within 10 seconds.
bool _java_available();

} // namespace zelvora::services
