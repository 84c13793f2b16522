/*
 * Implements the top-level command line. A fixed command table supplies each subcommand's texts
 * and a configure function. run_cli registers these as CLI11 subcommands, keeps the runner each
 * configure returns, parses the arguments, and then either prints the version, runs the single
 * selected subcommand, or prints its own help text. Parse errors and exceptions thrown from a
 * command become exit codes and messages rather than escaping.
 */
#include "cli.hpp"

#include "util/branding.hpp"
#include "commands/commands.hpp"

#include <algorithm>
#include <exception>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace zelvora::cli {

// The table is built once and shared. Its order sets both the registration order of subcommands
// and their order in help_text.
const std::vector<Command> &command_table() {
  static const std::vector<Command> commands = {
      {"health", "Verfügbarkeit von veraPDF + Java prüfen",
       "Druckt veraPDF-Pfad/-Version und Java-Status. Exit-Code 0 wenn beide verfügbar, sonst 2.",
       configure_health},
      {"check", "Eine PDF auf Konformität prüfen",
       "Analysiert die angegebene PDF mit veraPDF + qpdf und gibt eine Konformitäts-Übersicht "
       "aus. Exit-Code 0 wenn konform, 1 wenn nicht.",
       configure_check},
      {"report", "Vollbericht in JSON / HTML / PDF erzeugen",
       "Analysiert die PDF und schreibt einen Bericht im gewünschten Format. Gleiche Pipeline "
       "wie das CLI-Subkommando `check`, nur mit vollem Findings-Listing.",
       configure_report},
      {"manual-checks", "Manuellen Sichtprüfungs-Katalog (Stufe 1) auflisten",
       "Listet alle Sichtprüfungen des Katalogs für das gewählte Profil auf, als Checkliste für "
       "Prüfpersonen.",
       configure_manual_checks},
      {"validate", "PDF/UA-1 prüfen (eingebaute Prüf-Engine, Bericht als XML)",
       "Prüft eine PDF gegen PDF/UA-1 und schreibt den Bericht im XML-Format des Validators auf "
       "die Standardausgabe. Exit-Code 0 konform, 1 nicht konform, 7 nicht lesbar, 8 "
       "kennwortgeschützt.",
       configure_validate},
  };
  return commands;
}

namespace {

std::string usage_line() {
  return std::string("usage: ") + PROGRAM_NAME + " [-h] [--version] <command> ...";
}

std::string help_text() {
  // The column width is the longest of "-h, --help" (10) and every command name. With
  // "manual-checks" (13) the width is 13, so names are padded to 13 after four spaces and options
  // to 15 after two, and all descriptions start in column 17.
  size_t width = std::string("-h, --help").size();
  for (const Command &command : command_table()) {
    width = std::max(width, command.name.size());
  }
  std::ostringstream text;
  text << usage_line() << "\n\n" << PROGRAM_DESCRIPTION << "\n\nBefehle:\n  <command>\n";
  for (const Command &command : command_table()) {
    text << "    " << std::left << std::setw(static_cast<int>(width)) << command.name << "  "
         << command.help << "\n";
  }
  text << "\nOptionen:\n"
       << "  " << std::left << std::setw(static_cast<int>(width) + 2) << "-h, --help"
       << "  Diese Hilfe anzeigen und beenden.\n"
       << "  " << std::setw(static_cast<int>(width) + 2) << "--version"
       << "  Programmversion anzeigen und beenden.\n";
  return text.str();
}

} // namespace

int run_cli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  CLI::App app(PROGRAM_DESCRIPTION, PROGRAM_NAME);
  app.set_help_flag(); // the top-level help is written from the command table below
  bool want_help = false;
  bool want_version = false;
  app.add_flag("-h,--help", want_help);
  app.add_flag("--version", want_version);
  // At most one subcommand is accepted. None is also allowed, so "-h" or "--version" alone still
  // parse.
  app.require_subcommand(0, 1);

  std::vector<std::pair<CLI::App *, std::function<int(CommandContext &)>>> runners;
  for (const Command &command : command_table()) {
    CLI::App *sub = app.add_subcommand(command.name, command.description);
    sub->set_help_flag("-h,--help", "Diese Hilfe anzeigen und beenden.");
    // configure binds the subcommand's options and returns the closure that runs it. Keeping the
    // pair lets the loop below find the one subcommand that was parsed.
    runners.emplace_back(sub, command.configure(*sub));
  }

  std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 parses from the back
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    out << app.help(); // a sub-command's --help: CLI11 delegates to the selected one
    return 0;
  } catch (const CLI::ParseError &e) {
    // Any other parse error, such as an unknown option or a value outside a subcommand's allowed
    // set, prints the usage line and the message and exits with 2.
    err << usage_line() << "\n" << PROGRAM_NAME << ": Fehler: " << e.what() << "\n";
    return EXIT_USAGE;
  }

  // --version is checked before any command runs, so "--version check a.pdf" prints only the
  // version.
  if (want_version) {
    out << PROGRAM_NAME << " " << APP_DISPLAY_VERSION << "\n";
    return 0;
  }
  CommandContext ctx{out, err};
  for (auto &[sub, run] : runners) {
    if (!sub->parsed()) {
      continue;
    }
    // The command line's boundary, as the service has one: a failure that escapes a command
    // is a processing failure with its message, never a crash.
    try {
      return run(ctx);
    } catch (const std::exception &e) {
      err << "Fehler: " << e.what() << "\n";
      return 1;
    }
  }
  // This is reached when no subcommand was parsed, including an empty command line or a plain -h;
  // both print the help text and exit 0.
  out << help_text();
  return 0;
}

} // namespace zelvora::cli
