/*
 * Implements the health command: resolves the runtime status of the validators once, prints it as
 * JSON or as aligned German text, and exits 0 when a validator engine was resolved, 2 otherwise.
 */
#include "commands.hpp"

#include "util/branding.hpp"
#include "services/runtime_status.hpp"
#include "util/json.hpp"

#include <iomanip>
#include <ostream>

namespace zelvora::cli {

namespace {

struct HealthOptions {
  bool json = false;
};

int run_health(const HealthOptions &options, CommandContext &ctx) {
  const services::RuntimeStatus runtime = services::_resolve_verapdf_status();
  // Either engine can validate: veraPDF (with Java) or the built-in one.
  const bool ok = runtime.validator_engine.has_value();
  // The status depends only on validator_engine, not on verapdf_available or java_available.
  const std::string status = ok ? "ok" : "degraded";
  if (options.json) {
    Json payload = Json::object();
    payload["status"] = status;
    payload["tool_version"] = APP_DISPLAY_VERSION;
    payload["verapdf_available"] = runtime.verapdf_available;
    payload["verapdf_version"] = json_or_null(runtime.verapdf_version);
    payload["java_available"] = runtime.java_available;
    payload["validator_engine"] = json_or_null(runtime.validator_engine);
    payload["validator_version"] = json_or_null(runtime.validator_version);
    ctx.out << dump_json(payload, 2) << "\n";
  } else {
    ctx.out << "veraPDF       : " << (runtime.verapdf_available ? "verfügbar" : "fehlt");
    // The version is shown only when present and non-empty.
    if (runtime.verapdf_version && !runtime.verapdf_version->empty()) {
      ctx.out << "  (" << *runtime.verapdf_version << ")";
    }
    // Engine label: exactly "verapdf" shows veraPDF, any other engine value shows eingebaut, and
    // no engine shows keine.
    ctx.out << "\n"
            << "Java          : " << (runtime.java_available ? "verfügbar" : "fehlt") << "\n"
            << "Prüf-Engine   : "
            << (runtime.validator_engine == "verapdf" ? "veraPDF"
                : runtime.validator_engine            ? "eingebaut"
                                                      : "keine")
            << (runtime.validator_version ? "  (" + *runtime.validator_version + ")" : "") << "\n"
            << "Status        : " << status << "\n"
            << "Tool-Version  : " << APP_DISPLAY_VERSION << "\n";
  }
  return ok ? 0 : 2;
}

} // namespace

std::function<int(CommandContext &)> configure_health(CLI::App &sub) {
  // The options live in a shared_ptr so the value CLI11 writes during parsing still exists when
  // the returned function runs later.
  auto options = std::make_shared<HealthOptions>();
  sub.add_flag("--json", options->json, "Ausgabe als JSON statt Mensch-lesbar.");
  return [options](CommandContext &ctx) { return run_health(*options, ctx); };
}

} // namespace zelvora::cli
