/*
 * Sets up the validate subcommand: configure_validate binds its options into one shared
 * ValidateOptions and returns a closure that runs run_validate once parsing has filled them.
 * run_validate checks the format and flavour, caps the address space, runs the engine, writes the
 * XML report to ctx.out and notes to ctx.err, and returns the outcome's exit code.
 */
#include "commands.hpp"

#include "services/subprocess_worker.hpp"
#include "validator/engine.hpp"

#include <ostream>
#include <sys/resource.h>

namespace zelvora::cli {

namespace {

struct ValidateOptions {
  std::string format = "xml";
  std::string flavour = "ua1";
  int max_failures = validator::DEFAULT_MAX_FAILURES_DISPLAYED;
  std::string pdf_path;
};

int run_validate(const ValidateOptions &options, CommandContext &ctx) {
  if (options.format != "xml" && options.format != "mrr") {
    ctx.err << "Fehler: nur --format xml wird unterstützt\n";
    return EXIT_USAGE;
  }
  if (options.flavour != "ua1" && options.flavour != "ua2") {
    ctx.err << "Fehler: nur -f ua1 (PDF/UA-1) und -f ua2 (PDF/UA-2) werden unterstützt\n";
    return EXIT_USAGE;
  }
  // The same memory cap as a worker: a hostile file ends the run with "out of memory" instead
  // of exhausting the machine.
  // (Not under AddressSanitizer, which reserves terabytes of address space.)
#if !defined(__SANITIZE_ADDRESS__)
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0) {
    // The soft limit may not exceed the hard one, so the cap is the lower of the two.
    const rlim_t cap = std::min<rlim_t>(services::WORKER_ADDRESS_SPACE_LIMIT, limit.rlim_max);
    // The limit is only ever lowered, so a soft limit already below the cap stays as it is.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap) {
      limit.rlim_cur = cap;
      ::setrlimit(RLIMIT_AS, &limit);
    }
  }
#endif
  validator::ValidateOptions engine_options;
  // Negative counts clamp to zero, so -5 becomes 0.
  engine_options.max_failures_displayed = std::max(0, options.max_failures);
  engine_options.profile =
      options.flavour == "ua2" ? validator::Profile::ua2 : validator::Profile::ua1;
  const validator::ValidationOutcome outcome =
      validator::validate_pdf(options.pdf_path, engine_options);
  ctx.out << validator::write_report_xml(outcome);
  for (const std::string &note : outcome.left_out) {
    ctx.err << "Warnung: " << note << '\n';
  }
  return outcome.exit_code();
}

} // namespace

std::function<int(CommandContext &)> configure_validate(CLI::App &sub) {
  // Shared so the returned closure keeps the options alive after this function returns.
  auto options = std::make_shared<ValidateOptions>();
  sub.add_option("--format", options->format, "Berichtsformat (xml).");
  sub.add_option("-f,--flavour", options->flavour, "Prüfprofil (ua1 oder ua2).");
  sub.add_option("--maxfailuresdisplayed", options->max_failures,
                 "Höchstzahl gezeigter Fundstellen je Regel.");
  sub.add_option("pdf_path", options->pdf_path, "Pfad zur lokalen PDF-Datei.")->required();
  return [options](CommandContext &ctx) { return run_validate(*options, ctx); };
}

} // namespace zelvora::cli
