#pragma once
// The command-line program `zelvora`.

#include <iosfwd>
#include <string>
#include <vector>

namespace zelvora::cli {

// Exit codes: 0 success, 1 a result or processing failure, 2 a calling problem.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_RESULT = 1;
inline constexpr int EXIT_USAGE = 2;

inline constexpr const char *PROGRAM_NAME = "zelvora";
inline constexpr const char *PROGRAM_DESCRIPTION =
    "Lokale Barrierefreiheits-Prüfung für PDF-Dokumente (PDF/UA-1 nach Matterhorn 1.1 / ISO "
    "14289-1). Läuft offline auf 127.0.0.1, keine Telemetrie.";

// Runs the program on `args` (without the program name); results go to `out`, messages to
// `err`. Returns the exit code.
int run_cli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace zelvora::cli
