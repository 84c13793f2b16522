// Route groups "settings", "locale" and "manual-profiles": the user's choices, the interface
// language and the manual-check profiles.
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "checks/locales.hpp"
#include "levels/manual_check_profiles.hpp"
#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace zelvora::api {

namespace {

using services::ServiceError;

// The extra-check flags a settings request may set one by one, in the order they are applied.
constexpr const char *kRequestFlags[] = {
    "extra_intra_doc_destinations_enabled",        "extra_note_reference_linking_enabled",
    "extra_annotation_contents_check_enabled",     "extra_duplicate_mcid_enabled",
    "extra_content_stream_syntax_enabled",         "extra_form_color_without_cs_enabled",
    "extra_mcid_reference_without_content_enabled"};

// The request record's own checks: types, and the fixed sets of the level and structure
// profiles. All problems are reported together, before anything is changed.
void validate_settings_request(const Json &body) {
  // Each check skips a field that is absent or null, which matches put_settings treating null as
  // "leave unchanged". Every problem is collected here so that a single 422 lists all the bad
  // fields.
  Json errors = Json::array();
  // A non-string value and a string outside `allowed` produce the same type_error.enum entry. For
  // example, active_profile 5 and active_profile "loose" both fail against {"basic","strict"}.
  const auto one_of = [&](const char *field, const std::vector<std::string> &allowed) {
    if (!body.contains(field) || body[field].is_null()) {
      return;
    }
    const Json &v = body[field];
    if (!v.is_string() ||
        std::find(allowed.begin(), allowed.end(), v.get<std::string>()) == allowed.end()) {
      // The first and last character of quoted_list's text are cut off before it goes into the
      // message.
      const std::string list = quoted_list(allowed);
      errors.push_back(validation_error("body", field,
                                        "value is not a valid enumeration member; permitted: " +
                                            list.substr(1, list.size() - 2),
                                        "type_error.enum"));
    }
  };
  one_of("active_profile", {"basic", "strict"});
  one_of("structure_profile", {"de_admin", "international_17", "international_20"});
  // These fields are checked for type only. Their content, such as whether manual_check_profile
  // names an existing profile, is not checked here.
  for (const char *field : {"manual_check_profile", "reviewer_name", "reviewer_email",
                            "reviewer_organization", "logo_filename"}) {
    if (body.contains(field) && !body[field].is_null() && !body[field].is_string()) {
      errors.push_back(validation_error("body", field, "str type expected", "type_error.str"));
    }
  }
  // The three general switches are joined by every kRequestFlags entry. Adding a flag to
  // kRequestFlags therefore makes it both validated here and saved by put_settings.
  std::vector<const char *> booleans = {"wcag_check_enabled", "dach_pdfua_warnings_enabled",
                                        "dach_quality_warnings_enabled"};
  booleans.insert(booleans.end(), std::begin(kRequestFlags), std::end(kRequestFlags));
  for (const char *field : booleans) {
    if (body.contains(field) && !body[field].is_null() && !body[field].is_boolean()) {
      errors.push_back(validation_error("body", field, "value could not be parsed to a boolean",
                                        "type_error.bool"));
    }
  }
  // The throw comes only after all checks have run, so a body with any bad field reaches none of
  // put_settings' saves.
  if (!errors.empty()) {
    throw ServiceError(422, errors);
  }
}

// Saves only the fields the body carries with a non-null value, in fixed groups, and then answers
// with the reloaded settings. Fields that are not given keep their stored values.
void put_settings(const httplib::Request &req, httplib::Response &res) {
  const Json body = json_body(req);
  // Validation runs before the lock is taken and before the first save, so a rejected request
  // changes nothing.
  validate_settings_request(body);
  const auto given = [&](const char *field) {
    return body.contains(field) && !body[field].is_null();
  };
  // One request is one sequence of saves; no other writer interleaves.
  services::SettingsWriteLock lock;
  // These four go through the generic update_setting with the raw JSON value, in the listed order.
  for (const char *field :
       {"active_profile", "wcag_check_enabled", "structure_profile", "manual_check_profile"}) {
    if (given(field)) {
      services::update_setting(field, body[field]);
    }
  }
  // The three reviewer fields are saved in one update_reviewer call, and a field that is not given
  // is passed as nullopt. For example, a body with only reviewer_email passes (nullopt, email,
  // nullopt). Validation has already ensured that any given field is a string.
  if (given("reviewer_name") || given("reviewer_email") || given("reviewer_organization")) {
    const auto text = [&](const char *field) {
      return given(field) ? std::optional(body[field].get<std::string>()) : std::nullopt;
    };
    services::update_reviewer(text("reviewer_name"), text("reviewer_email"),
                              text("reviewer_organization"));
  }
  // The name is stored as sent; only its type was checked.
  if (given("logo_filename")) {
    services::update_setting("logo_filename", body["logo_filename"]);
  }
  for (const char *field : kRequestFlags) {
    if (given(field)) {
      services::update_setting(field, body[field]);
    }
  }
  // Each DACH group switch is fanned out. Its value is written first to every member setting the
  // service lists for the group, then to the group key itself. If a member is also an individual
  // flag in the same request, the group value, written later, is the one that stays.
  const std::vector<std::pair<const char *, const std::vector<std::string> *>> groups = {
      {"dach_pdfua_warnings_enabled", &services::dach_pdfua_group()},
      {"dach_quality_warnings_enabled", &services::dach_quality_group()}};
  for (const auto &[group, members] : groups) {
    if (given(group)) {
      for (const std::string &member : *members) {
        services::update_setting(member, body[group]);
      }
      services::update_setting(group, body[group]);
    }
  }
  // The response comes from a fresh load, so it shows what was stored, including the values this
  // request did not touch.
  send_json(res, services::settings_response(services::load_settings()));
}

void post_logo(const httplib::Request &req, httplib::Response &res) {
  // A body that is not multipart, or that has no "file" part, gets the same missing-field 422 as a
  // JSON body lacking a required field.
  if (!req.is_multipart_form_data() || !req.has_file("file")) {
    throw ServiceError(422, missing_field_detail("body", "file"));
  }
  const httplib::MultipartFormData file = req.get_file_value("file");
  // The size is checked before the lock is taken and before anything is written, so an oversized
  // upload leaves both the stored logo and the setting untouched.
  if (file.content.size() > services::LOGO_MAX_BYTES) {
    throw ServiceError(413, "Logo zu groß (>1048576 Bytes / 1 MB).");
  }
  services::SettingsWriteLock lock;
  // The setting records the name that save_logo returns, not the uploaded file.filename.
  const std::string stored = services::save_logo(file.content, file.filename, file.content_type);
  services::update_setting("logo_filename", stored);
  send_json(res, services::settings_response(services::load_settings()));
}

void get_logo(const httplib::Request &, httplib::Response &res) {
  const std::string name = services::load_settings()["logo_filename"].get<std::string>();
  // An empty logo_filename is the "no logo set" case and answers 404.
  if (name.empty()) {
    throw ServiceError(404, "Kein Logo gesetzt.");
  }
  // A name that logo_file cannot resolve and a file that cannot be read both end in the same 404
  // naming the file.
  const auto file = services::logo_file(name);
  const auto bytes = file ? read_file(*file) : std::nullopt;
  if (!bytes) {
    throw ServiceError(404, "Logo-Datei " + name + " nicht gefunden.");
  }
  // The content type comes only from the name's ending, compared case-insensitively. "Logo.JPEG"
  // gives image/jpeg, and ".gif" falls back to application/octet-stream.
  const std::string lower = ascii_lower(name);
  const std::string type = ends_with_ci(lower, ".png") ? "image/png"
                           : ends_with_ci(lower, ".jpg") || ends_with_ci(lower, ".jpeg")
                               ? "image/jpeg"
                               : "application/octet-stream";
  // no-store makes the client fetch the logo anew each time, so an uploaded replacement shows at
  // once.
  res.set_header("Cache-Control", "no-store");
  res.set_content(*bytes, type);
}

// --- locale -------------------------------------------------------------------------------------

constexpr const char *kLocaleCache = "no-store, no-cache, must-revalidate, max-age=0";

// Both GET and PUT /api/locale answer through this function, returning the language together with
// the loader's interface texts for it.
void send_locale(httplib::Response &res, const std::string &language) {
  res.set_header("Cache-Control", kLocaleCache);
  send_json(res, Json{{"language", language}, {"strings", services::get_loader().ui(language)}});
}

// The checks run in order: missing or null gives 422 missing field, non-string gives 422 type
// error, and an unoffered language gives 400 listing the offered ones. Only after all three pass
// is the language saved and its texts returned.
void put_locale(const httplib::Request &req, httplib::Response &res) {
  const Json body = json_body(req);
  if (!body.contains("language") || body["language"].is_null()) {
    throw ServiceError(422, missing_field_detail("body", "language"));
  }
  if (!body["language"].is_string()) {
    throw ServiceError(422, Json::array({validation_error("body", "language", "str type expected",
                                                          "type_error.str")}));
  }
  const std::string language = body["language"].get<std::string>();
  const auto available = services::get_loader().available_languages();
  // The comparison is exact, so a code that differs from an offered one only in letter case is
  // refused.
  if (std::find(available.begin(), available.end(), language) == available.end()) {
    throw ServiceError(400, "Sprache '" + language +
                                "' nicht verfügbar. Verfügbar: " + quoted_list(available));
  }
  // Every later read of the stored language uses this value, including GET /api/locale and
  // language(), which picks the language of profile texts.
  services::update_setting("language", language);
  send_locale(res, language);
}

// --- manual-check profiles -------------------------------------------------------------------

bool is_builtin_id(const std::string &id) {
  // The built-in id list is fetched anew on each call and searched linearly.
  const auto ids = services::list_builtin_profile_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The custom-profile request record: checked field by field, all problems together.
Json profile_write(const Json &body) {
  // Turns a request body into the profile record to save. Shape problems come as one 422 with an
  // error list. Only after those pass are item ids checked against the master catalog, which gives
  // a separate 422 with code unknown_item_ids.
  Json errors = Json::array();
  // Lengths count UTF-8 characters, not bytes. For example, 120 umlauts take 240 bytes but count
  // as 120 and pass the limit.
  const auto length = [](const std::string &s) { return utf8_length(s); };
  // name_de is the only required field. Its 2 to 120 bound is measured before trim_ascii is
  // applied to the stored value.
  if (!body.contains("name_de") || body["name_de"].is_null()) {
    errors.push_back(validation_error("body", "name_de", "field required", "value_error.missing"));
  } else if (!body["name_de"].is_string()) {
    errors.push_back(validation_error("body", "name_de", "str type expected", "type_error.str"));
  } else if (length(body["name_de"].get<std::string>()) < 2 ||
             length(body["name_de"].get<std::string>()) > 120) {
    errors.push_back(validation_error("body", "name_de",
                                      "ensure this value has 2 to 120 characters",
                                      "value_error.any_str.length"));
  }
  std::string description;
  if (body.contains("description_de") && !body["description_de"].is_null()) {
    // A non-string description gets the same max_length message as one that is too long. An absent
    // or null description is stored as an empty string.
    if (!body["description_de"].is_string() ||
        length(body["description_de"].get<std::string>()) > 600) {
      errors.push_back(validation_error("body", "description_de",
                                        "ensure this value has at most 600 characters",
                                        "value_error.any_str.max_length"));
    } else {
      description = body["description_de"].get<std::string>();
    }
  }
  // Each valid entry is rebuilt as exactly {id, level}, with a missing or null level defaulting to
  // LEVEL_RECOMMENDED. Other keys in the entry are dropped, and duplicate ids are kept as given.
  Json items = Json::array();
  if (body.contains("items") && !body["items"].is_null()) {
    if (!body["items"].is_array()) {
      errors.push_back(
          validation_error("body", "items", "value is not a valid list", "type_error.list"));
    } else {
      for (const Json &ref : body["items"]) {
        // An entry that is not an object fails here as well.
        const bool id_ok = ref.is_object() && ref.contains("id") && ref["id"].is_string() &&
                           length(ref["id"].get<std::string>()) >= 1 &&
                           length(ref["id"].get<std::string>()) <= 120;
        std::string level = services::LEVEL_RECOMMENDED;
        bool level_ok = true;
        if (ref.is_object() && ref.contains("level") && !ref["level"].is_null()) {
          level_ok = ref["level"].is_string() && (ref["level"] == services::LEVEL_MANDATORY ||
                                                  ref["level"] == services::LEVEL_RECOMMENDED ||
                                                  ref["level"] == services::LEVEL_OPTIONAL);
          if (level_ok) {
            level = ref["level"].get<std::string>();
          }
        }
        // Each bad entry adds one "invalid item reference" error, which does not name the entry's
        // position. The loop goes on, so every bad entry is counted.
        if (!id_ok || !level_ok) {
          errors.push_back(
              validation_error("body", "items", "invalid item reference", "value_error"));
          continue;
        }
        items.push_back({{"id", ref["id"]}, {"level", level}});
      }
    }
  }
  if (!errors.empty()) {
    throw ServiceError(422, errors);
  }
  // All unknown ids are reported together. For example, items with ids "a" and "b", neither in the
  // master catalog, yield unknown_ids ["a","b"].
  std::vector<std::string> unknown;
  for (const Json &ref : items) {
    if (!services::is_master_item(ref["id"].get<std::string>())) {
      unknown.push_back(ref["id"].get<std::string>());
    }
  }
  if (!unknown.empty()) {
    throw ServiceError(422, Json{{"code", "unknown_item_ids"},
                                 {"message", "Diese Item-IDs sind nicht im Master-Katalog: " +
                                                 quoted_list(unknown)},
                                 {"unknown_ids", unknown}});
  }
  // Only these three keys reach the saved profile; any other fields in the body are ignored.
  return {{"name_de", std::string(trim_ascii(body["name_de"].get<std::string>()))},
          {"description_de", std::string(trim_ascii(description))},
          {"items", items}};
}

// Profile summaries and details are rendered in the stored interface language.
std::string language() { return services::load_settings()["language"].get<std::string>(); }

// ProfileNotFound is caught first, so it maps to 404 even if it is a kind of ProfileError. Every
// other ProfileError maps to 422, and any other exception passes through unchanged.
Json detail_or_404(const std::string &id) {
  try {
    return services::profile_detail(id, language());
  } catch (const services::ProfileNotFound &e) {
    throw ServiceError(404, e.what());
  } catch (const services::ProfileError &e) {
    throw ServiceError(422, e.what());
  }
}

// A custom profile whose summary fails to load is left out of the list. A failing built-in profile
// rethrows and fails the whole request. A ProfileNotFound is skipped for any id.
void list_profiles(const httplib::Request &, httplib::Response &res) {
  Json list = Json::array();
  const std::string lang = language();
  for (const std::string &id : services::list_profile_ids()) {
    try {
      list.push_back(services::profile_summary(id, lang));
    } catch (const services::ProfileError &) {
      if (is_builtin_id(id)) {
        throw;
      }
    } catch (const services::ProfileNotFound &) {
    }
  }
  send_json(res, list);
}

void create_profile(const httplib::Request &req, httplib::Response &res) {
  // A body that fails validation returns 422 before anything is saved. A ProfileError raised while
  // saving maps to 400.
  const Json profile = profile_write(json_body(req));
  std::string id;
  try {
    id = services::save_custom_profile(profile);
  } catch (const services::ProfileError &e) {
    throw ServiceError(400, e.what());
  }
  // The reply is the new profile's detail, read back by the id the save returned.
  send_json(res, detail_or_404(id));
}

void update_profile(const httplib::Request &req, httplib::Response &res) {
  const std::string id = req.matches[1].str();
  // The checks run in order: built-in 403, then nonexistent 404, then body validation. A bad body
  // sent for a built-in id therefore gets 403, not 422.
  if (is_builtin_id(id)) {
    throw ServiceError(403, "Built-in-Profil '" + id +
                                "' ist read-only und kann nicht ueber die Custom-Profil-API "
                                "geaendert werden.");
  }
  if (!services::load_custom_profile(id)) {
    throw ServiceError(404, "Custom-Profil '" + id + "' existiert nicht.");
  }
  const Json profile = profile_write(json_body(req));
  try {
    // Passing the path id makes the save overwrite that profile under its existing id.
    services::save_custom_profile(profile, id);
  } catch (const services::ProfileError &e) {
    throw ServiceError(400, e.what());
  }
  send_json(res, detail_or_404(id));
}

void delete_profile(const httplib::Request &req, httplib::Response &res) {
  const std::string id = req.matches[1].str();
  if (is_builtin_id(id)) {
    throw ServiceError(403, "Built-in-Profil '" + id +
                                "' ist read-only und kann nicht ueber die Custom-Profil-API "
                                "geaendert werden.");
  }
  // A false result means nothing was deleted and answers 404. Success answers 204 with no body.
  if (!services::delete_custom_profile(id)) {
    throw ServiceError(404, "Custom-Profil '" + id + "' existiert nicht.");
  }
  res.status = 204;
}

} // namespace

void register_settings_routes(App &app) {
  app.get("/api/settings", {"", "/api/settings", "settings", "the user's settings"},
          [](const httplib::Request &, httplib::Response &res) {
            // This is the same settings_response shape that PUT /api/settings and the logo upload
            // return.
            send_json(res, services::settings_response(services::load_settings()));
          });
  app.put("/api/settings", {"", "/api/settings", "settings", "change settings (any subset)"},
          [](const httplib::Request &req, httplib::Response &res) { put_settings(req, res); });
  app.post("/api/settings/logo", {"", "/api/settings/logo", "settings", "upload the report logo"},
           [](const httplib::Request &req, httplib::Response &res) { post_logo(req, res); });
  app.get("/api/settings/logo", {"", "/api/settings/logo", "settings", "the report logo"},
          [](const httplib::Request &req, httplib::Response &res) { get_logo(req, res); });
}

void register_locale_routes(App &app) {
  app.get("/api/locale", {"", "/api/locale", "locale", "interface texts of the chosen language"},
          [](const httplib::Request &, httplib::Response &res) {
            // The language is read on each request, so a PUT /api/locale shows on the next GET.
            send_locale(res, services::load_settings()["language"].get<std::string>());
          });
  app.get("/api/locale/available", {"", "/api/locale/available", "locale", "offered languages"},
          [](const httplib::Request &, httplib::Response &res) {
            // This uses the same cache header as send_locale, so the offered list is also never
            // reused from a cache.
            res.set_header("Cache-Control", kLocaleCache);
            send_json(res, Json{{"languages", services::get_loader().available_languages()}});
          });
  app.put("/api/locale", {"", "/api/locale", "locale", "choose the interface language"},
          [](const httplib::Request &req, httplib::Response &res) { put_locale(req, res); });
}

void register_manual_profiles_routes(App &app) {
  // The group captures one path segment, which the handlers read as req.matches[1].
  // /api/manual-profiles/my-profile gives "my-profile", while a path with a further segment does
  // not match.
  const std::string id = "/api/manual-profiles/([^/]+)";
  app.get("/api/manual-profiles",
          {"", "/api/manual-profiles", "manual-profiles", "manual-check profiles"},
          [](const httplib::Request &req, httplib::Response &res) { list_profiles(req, res); });
  app.get(id, {"", "/api/manual-profiles/{profile_id}", "manual-profiles", "one profile"},
          [](const httplib::Request &req, httplib::Response &res) {
            send_json(res, detail_or_404(req.matches[1].str()));
          });
  app.post("/api/manual-profiles",
           {"", "/api/manual-profiles", "manual-profiles", "create a custom profile"},
           [](const httplib::Request &req, httplib::Response &res) { create_profile(req, res); });
  app.put(id,
          {"", "/api/manual-profiles/{profile_id}", "manual-profiles", "change a custom profile"},
          [](const httplib::Request &req, httplib::Response &res) { update_profile(req, res); });
  app.del(id,
          {"", "/api/manual-profiles/{profile_id}", "manual-profiles", "delete a custom profile"},
          [](const httplib::Request &req, httplib::Response &res) { delete_profile(req, res); });
}

} // namespace zelvora::api
