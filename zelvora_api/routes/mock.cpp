/*
 * Serves three fixed demonstration view models (overview, findings and structure) as JSON. Each
 * request reads the user settings again to choose the profile and the text language before the
 * model is built, so a settings change takes effect on the next call.
 */
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "views/mock_views.hpp"
#include "services/user_settings.hpp"

namespace zelvora::api {

namespace {

// The settings' active profile and language.
std::pair<std::string, services::ChecksText> profile_and_texts() {
  // These defaults stay in place unless the settings say otherwise or cannot be read at all.
  std::string profile = "basic";
  std::string lang = "de";
  try {
    const services::UserSettings settings = services::load_settings();
    // Only the exact value "strict" switches the profile; a missing or any other value keeps
    // "basic".
    if (settings["active_profile"] == "strict") {
      profile = "strict";
    }
    // The language is taken only when it is a non-empty string, so "" or a number keeps "de".
    if (settings["language"].is_string() && !settings["language"].get<std::string>().empty()) {
      lang = settings["language"].get<std::string>();
    }
  } catch (const std::exception &) {
  }
  // An exception while loading or reading the settings is swallowed, leaving the defaults, so a
  // broken settings file does not fail these routes.
  return {profile, services::ChecksText(lang)};
}

} // namespace

void register_mock_routes(App &app) {
  app.get("/api/mock/overview",
          {"", "/api/mock/overview", "mock", "fixed demonstration overview view model"},
          [](const httplib::Request &, httplib::Response &res) {
            const auto [profile, texts] = profile_and_texts();
            send_json(res, services::mock_overview(profile, texts).to_json());
          });
  app.get("/api/mock/findings",
          {"", "/api/mock/findings", "mock", "fixed demonstration findings view model"},
          [](const httplib::Request &, httplib::Response &res) {
            const auto [profile, texts] = profile_and_texts();
            send_json(res, services::mock_findings(profile, texts).to_json());
          });
  app.get("/api/mock/structure",
          {"", "/api/mock/structure", "mock", "fixed demonstration structure view model"},
          [](const httplib::Request &, httplib::Response &res) {
            const auto [profile, texts] = profile_and_texts();
            send_json(res, services::mock_structure(profile, texts).to_json());
          });
}

} // namespace zelvora::api
