#pragma once
// One row per command: the table drives parsing, help and dispatch.

#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::cli {

struct CommandContext {
  std::ostream &out;
  std::ostream &err;
};

struct Command {
  std::string name;
  std::string help;
  std::string description;
  // Declares the command's options on its sub-application and returns the function that runs
  // it once parsing succeeded (the function reads the option values bound here).
  std::function<std::function<int(CommandContext &)>(CLI::App &sub)> configure;
};

const std::vector<Command> &command_table();

// health
std::function<int(CommandContext &)> configure_health(CLI::App &sub);
// validate (the built-in PDF/UA-1 engine, with the validator's invocation and exit codes)
std::function<int(CommandContext &)> configure_validate(CLI::App &sub);
// check, report, manual-checks
std::function<int(CommandContext &)> configure_check(CLI::App &sub);
std::function<int(CommandContext &)> configure_report(CLI::App &sub);
std::function<int(CommandContext &)> configure_manual_checks(CLI::App &sub);

// "Fehler: Datei nicht gefunden: …" or `not_pdf_message` + the file name on standard error,
// and exit 2, when `path` is no existing file ending in ".pdf"; nothing otherwise.
std::optional<int> refuse_pdf_input(const std::string &path, const std::string &not_pdf_message,
                                    CommandContext &ctx);

} // namespace zelvora::cli
