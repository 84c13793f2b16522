/*
 * Implements the manual-checks command: loads the visual-check catalog for the chosen profile and
 * prints it as JSON or as a numbered German list with ids and standard references, exiting with a
 * failure code when the catalog cannot be read.
 */
#include "commands.hpp"

#include "levels/manual_check_profiles.hpp"

#include <iomanip>
#include <ostream>

namespace zelvora::cli {

namespace {

// Any non-string value prints as empty text.
std::string mc_text(const Json &value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

struct ManualChecksOptions {
  std::string profile = "basic";
  bool json = false;
};

int run_manual_checks(const ManualChecksOptions &options, CommandContext &ctx) {
  std::vector<Json> items;
  try {
    items = services::manual_checks_for(options.profile);
  } catch (const std::exception &e) {
    ctx.err << "Fehler: Sichtprüfungs-Katalog nicht lesbar: " << e.what() << "\n";
    return EXIT_FAILURE_RESULT;
  }
  if (options.json) {
    ctx.out << dump_json(Json(items), 2) << "\n";
    return EXIT_OK;
  }
  // Any profile other than "strict" is labelled Basis; the option check admits only the two
  // values.
  ctx.out << "Manuelle Sichtprüfungen (Profil: "
          << (options.profile == "strict" ? "Strikt" : "Basis") << ") — " << items.size()
          << " Einträge:\n\n";
  int number = 0;
  for (const Json &item : items) {
    // Numbers are right-aligned to width 2 and start at 1.
    ctx.out << std::setw(2) << ++number << ". " << mc_text(json_member(item, "title")) << "\n"
            << "    id: " << mc_text(json_member(item, "id")) << "\n";
    std::string refs;
    const Json &standards = json_member(item, "standards");
    // References are joined as "standard ref"; a standards value that is not an array yields no
    // Belege line.
    if (standards.is_array()) {
      for (const Json &ref : standards) {
        refs += (refs.empty() ? "" : ", ") + mc_text(json_member(ref, "standard")) + " " +
                mc_text(json_member(ref, "ref"));
      }
    }
    if (!refs.empty()) {
      ctx.out << "    Belege: " << refs << "\n";
    }
    ctx.out << "\n";
  }
  return EXIT_OK;
}

} // namespace

std::function<int(CommandContext &)> configure_manual_checks(CLI::App &sub) {
  auto options = std::make_shared<ManualChecksOptions>();
  // Without the option the default "basic" from the options struct stays.
  sub.add_option("--profile", options->profile,
                 "Welche Sichtprüfungen anzeigen: nur Basis (default) oder alle (Strikt).")
      ->check(CLI::IsMember({"basic", "strict"}));
  sub.add_flag("--json", options->json, "Ausgabe als JSON statt Mensch-lesbar.");
  return [options](CommandContext &ctx) { return run_manual_checks(*options, ctx); };
}

} // namespace zelvora::cli
