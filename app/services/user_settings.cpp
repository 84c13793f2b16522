/*
 * Keeps the user's settings in one JSON file and the logo image in its own folder. load_settings
 * starts from the defaults and takes from the file only values that pass their checks, so a
 * missing or damaged file gives the defaults. update_setting and update_reviewer hold the
 * recursive settings mutex across load, change and save_settings, which takes the same mutex again
 * before its atomic write. SettingsWriteLock lets a caller hold that mutex across several steps.
 * settings_response builds the answer record, looking up labels and the offered profiles in the
 * loaded rules and profile catalogues.
 */
#include "user_settings.hpp"

#include "levels/accessibility_levels.hpp"
#include "util/bundle_paths.hpp"
#include "levels/level_catalog.hpp"
#include "checks/locales.hpp"
#include "levels/manual_check_profiles.hpp"
#include "service_error.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <mutex>

namespace zelvora::services {

namespace {

namespace fs = std::filesystem;

// The mutex is recursive because update_setting and update_reviewer call save_settings while
// already holding it, and a SettingsWriteLock holder may call any of them.
std::recursive_mutex &settings_mutex() {
  static std::recursive_mutex m;
  return m;
}

// A non-string becomes empty text, so the number 5 gives ""; a string loses its leading and
// trailing ASCII whitespace.
std::string trimmed(const Json &v) {
  return v.is_string() ? std::string(trim_ascii(v.get<std::string>())) : "";
}

// This helper and the three below wrap a catalogue call and give a fixed answer when it throws, so
// loading and validating settings still work with a broken catalogue.
std::string default_structure_profile() {
  try {
    return default_profile_id();
  } catch (const std::exception &) {
    return "de_admin";
  }
}

// A lookup that throws counts as unknown, so an id is kept only when the catalogue confirms it.
bool known_structure_profile(const std::string &id) {
  try {
    return is_valid_profile(id);
  } catch (const std::exception &) {
    return false;
  }
}

std::vector<std::string> manual_profile_ids() {
  try {
    return list_profile_ids();
  } catch (const std::exception &) {
    return {"bmuv"};
  }
}

std::vector<std::string> languages() {
  try {
    return get_loader().available_languages();
  } catch (const std::exception &) {
    return {"de"};
  }
}

bool contains(const std::vector<std::string> &list, const std::string &value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// An absent path means the configured settings file.
fs::path resolve(const std::optional<fs::path> &path) { return path ? *path : settings_path(); }

} // namespace

// Each flag listed here defaults to true, is read from the file as a switch and is accepted by
// update_setting as a boolean field.
const std::vector<std::string> &extra_check_flags() {
  static const std::vector<std::string> flags = {"extra_intra_doc_destinations_enabled",
                                                 "extra_note_reference_linking_enabled",
                                                 "extra_figure_placement_enabled",
                                                 "extra_annotation_contents_check_enabled",
                                                 "extra_whitespace_only_tags_enabled",
                                                 "extra_figure_with_substructure_enabled",
                                                 "extra_l_in_p_enabled",
                                                 "extra_span_in_caption_enabled",
                                                 "extra_toci_without_link_enabled",
                                                 "extra_artifact_in_body_enabled",
                                                 "extra_container_in_link_enabled",
                                                 "extra_link_placement_enabled",
                                                 "extra_tagged_content_out_of_bounds_enabled",
                                                 "extra_toci_link_target_enabled",
                                                 "extra_duplicate_mcid_enabled",
                                                 "extra_content_stream_syntax_enabled",
                                                 "extra_form_color_without_cs_enabled",
                                                 "extra_mcid_reference_without_content_enabled"};
  return flags;
}

const std::vector<std::string> &dach_pdfua_group() {
  static const std::vector<std::string> g = {"extra_figure_placement_enabled",
                                             "extra_figure_with_substructure_enabled",
                                             "extra_l_in_p_enabled",
                                             "extra_span_in_caption_enabled",
                                             "extra_container_in_link_enabled",
                                             "extra_link_placement_enabled"};
  return g;
}

const std::vector<std::string> &dach_quality_group() {
  static const std::vector<std::string> g = {
      "extra_intra_doc_destinations_enabled",       "extra_note_reference_linking_enabled",
      "extra_annotation_contents_check_enabled",    "extra_toci_without_link_enabled",
      "extra_tagged_content_out_of_bounds_enabled", "extra_toci_link_target_enabled"};
  return g;
}

fs::path settings_path() {
  return path_from_env("ZELVORA_SETTINGS_PATH", user_data_root() / "settings.json");
}

// Keys in file order.
UserSettings default_settings() {
  UserSettings s = Json::object();
  s["active_profile"] = PROFILE_BASIC;
  s["wcag_check_enabled"] = true;
  s["structure_profile"] = default_structure_profile();
  s["manual_check_profile"] = "bmuv";
  s["reviewer_name"] = "";
  s["reviewer_email"] = "";
  s["reviewer_organization"] = "";
  s["logo_filename"] = "";
  // The flags in file order: the two group switches follow the fourth extra check.
  const std::vector<std::string> &flags = extra_check_flags();
  for (size_t i = 0; i < flags.size(); ++i) {
    s[flags[i]] = true;
    if (i == 3) {
      s["dach_pdfua_warnings_enabled"] = true;
      s["dach_quality_warnings_enabled"] = true;
    }
  }
  s["language"] = "de";
  // The default version is the current one; an integer version found in the file replaces it on
  // load.
  s["version"] = SETTINGS_VERSION;
  return s;
}

UserSettings load_settings(const std::optional<fs::path> &path) {
  UserSettings s = default_settings();
  // An unreadable file, unparsable text or a non-object all give the plain defaults.
  const auto text = read_file(resolve(path));
  if (!text) {
    return s;
  }
  const auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) {
    return s;
  }
  const Json &raw = *parsed;
  // An absent key reads as a static null, which no check below accepts, so the default stays;
  // being static, the null can be returned by reference.
  const auto value = [&](const char *key) -> const Json & {
    static const Json null;
    const auto it = raw.find(key);
    return it == raw.end() ? null : *it;
  };
  const Json &profile = value("active_profile");
  // Only the two known profile names pass; anything else, a missing key included, keeps
  // PROFILE_BASIC.
  if (profile == PROFILE_BASIC || profile == PROFILE_STRICT) {
    s["active_profile"] = profile;
  }
  // A version that is not an integer, such as 1.5 or "1", is ignored.
  if (value("version").is_number_integer()) {
    s["version"] = value("version");
  }
  // The loop runs over the defaults' keys, so only known switches are read and unknown keys in the
  // file are dropped. A missing switch becomes true; a present one takes the value json_truthy
  // gives it.
  for (auto &[key, v] : s.items()) {
    if (key == "wcag_check_enabled" || key.rfind("extra_", 0) == 0 || key.rfind("dach_", 0) == 0) {
      v = raw.contains(key) ? json_truthy(raw[key]) : true;
    }
  }
  const Json &structure = value("structure_profile");
  if (structure.is_string() && known_structure_profile(structure.get<std::string>())) {
    s["structure_profile"] = structure;
  }
  const Json &manual = value("manual_check_profile");
  if (manual.is_string() && contains(manual_profile_ids(), manual.get<std::string>())) {
    s["manual_check_profile"] = manual;
  }
  for (const char *key :
       {"reviewer_name", "reviewer_email", "reviewer_organization", "logo_filename"}) {
    // Reviewer fields and the logo name are always rewritten, with the trimmed text or empty text
    // for a missing or non-string value.
    s[key] = trimmed(value(key));
  }
  const Json &language = value("language");
  // The language must be one the loader offers; if the loader fails, only "de" is offered.
  if (language.is_string() && contains(languages(), language.get<std::string>())) {
    s["language"] = language;
  }
  return s;
}

std::string settings_language() {
  try {
    const UserSettings settings = load_settings();
    const Json &value = json_member(settings, "language");
    // An empty or non-string language, or any exception while loading, answers "de".
    if (value.is_string() && !value.get_ref<const std::string &>().empty()) {
      return value.get<std::string>();
    }
  } catch (const std::exception &) {
  }
  return "de";
}

fs::path save_settings(const UserSettings &settings, const std::optional<fs::path> &path) {
  // This check runs before the lock and before any file work, so a bad profile leaves the file
  // untouched. For "expert" the message quotes the dumped JSON, "\"expert\"".
  const Json &profile = settings["active_profile"];
  if (profile != PROFILE_BASIC && profile != PROFILE_STRICT) {
    throw ServiceError(400, "Unknown profile " + dump_json(profile) +
                                "; expected one of ('basic', 'strict')");
  }
  const fs::path target = resolve(path);
  std::lock_guard lock(settings_mutex());
  // An empty parent, as for a bare file name, means the current folder; a failure here throws
  // before anything is written.
  fs::create_directories(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  UserSettings out = settings;
  // defer_extra_checks is never written to the file, even when the caller's settings carry it.
  out.erase("defer_extra_checks");
  // Two-space indent, non-ASCII as \u escapes, a final line break.
  write_file_atomic(target, out.dump(2, ' ', true) + "\n");
  return target;
}

// While this object lives, other threads' settings updates and saves wait. Because the mutex is
// recursive, the holder itself may still call them.
SettingsWriteLock::SettingsWriteLock() { settings_mutex().lock(); }
SettingsWriteLock::~SettingsWriteLock() { settings_mutex().unlock(); }

UserSettings update_setting(const std::string &field, const Json &value,
                            const std::optional<fs::path> &path) {
  std::lock_guard lock(settings_mutex());
  // Load and save happen under one lock, so two concurrent updates cannot lose each other's
  // change.
  UserSettings s = load_settings(path);
  if (field == "active_profile") {
    if (value != PROFILE_BASIC && value != PROFILE_STRICT) {
      throw ServiceError(400, "Unknown profile '" +
                                  (value.is_string() ? value.get<std::string>() : value.dump()) +
                                  "'; expected one of ('basic', 'strict')");
    }
    s[field] = value;
  } else if (field == "structure_profile") {
    // A non-string value is checked by its JSON text: the number 3 is checked as "3".
    const std::string id = value.is_string() ? value.get<std::string>() : value.dump();
    if (!known_structure_profile(id)) {
      throw ServiceError(400, "Unknown structure profile '" + id + "'");
    }
    s[field] = id;
  } else if (field == "manual_check_profile") {
    const std::string id = value.is_string() ? value.get<std::string>() : value.dump();
    const auto ids = manual_profile_ids();
    if (!contains(ids, id)) {
      throw ServiceError(400, "Unknown manual-check profile '" + id + "'; expected one of " +
                                  quoted_list(ids));
    }
    s[field] = id;
  } else if (field == "language") {
    const std::string lang = value.is_string() ? value.get<std::string>() : value.dump();
    const auto offered = languages();
    if (!contains(offered, lang)) {
      throw ServiceError(400, "Sprache '" + lang +
                                  "' nicht verfügbar; vorhanden: " + quoted_list(offered));
    }
    s[field] = lang;
  } else if (field == "logo_filename") {
    const std::string name = trimmed(value);
    // A changed name deletes the previous logo file first. "logo.png" to "logo.jpg" removes
    // logo.png, and "logo.png" to "" removes it too. The same name again, or an empty previous
    // name, deletes nothing.
    const std::string previous = s["logo_filename"].get<std::string>();
    if (!previous.empty() && previous != name) {
      delete_logo(previous);
    }
    s[field] = name;
  } else if (field == "wcag_check_enabled" || field == "dach_pdfua_warnings_enabled" ||
             field == "dach_quality_warnings_enabled" || contains(extra_check_flags(), field)) {
    s[field] = json_truthy(value);
  } else {
    throw ServiceError(400, "Unbekannte Einstellung '" + field + "'");
  }
  save_settings(s, path);
  return s;
}

UserSettings update_reviewer(const std::optional<std::string> &name,
                             const std::optional<std::string> &email,
                             const std::optional<std::string> &organization,
                             const std::optional<fs::path> &path) {
  std::lock_guard lock(settings_mutex());
  UserSettings s = load_settings(path);
  // Only the given fields change: an absent one keeps its stored value, while an empty string
  // clears it.
  if (name)
    s["reviewer_name"] = std::string(trim_ascii(*name));
  if (email)
    s["reviewer_email"] = std::string(trim_ascii(*email));
  if (organization)
    s["reviewer_organization"] = std::string(trim_ascii(*organization));
  save_settings(s, path);
  return s;
}

// --- logo
// ------------------------------------------------------------------------------------------

fs::path default_logo_dir() { return path_from_env("ZELVORA_LOGO_DIR", user_data_root() / "logo"); }

std::optional<fs::path> logo_file(const std::string &filename) {
  if (filename.empty()) {
    return std::nullopt;
  }
  std::error_code ec;
  // Both paths are resolved through existing links. A name like "../x", a name with a subfolder,
  // or a link pointing out of the folder ends with a different parent and is refused.
  const fs::path dir = fs::weakly_canonical(default_logo_dir(), ec);
  const fs::path file = fs::weakly_canonical(default_logo_dir() / filename, ec);
  if (ec || file.parent_path() != dir || !fs::is_regular_file(file, ec)) {
    return std::nullopt;
  }
  return file;
}

bool delete_logo(const std::string &filename) {
  const auto file = logo_file(filename);
  if (!file) {
    return false;
  }
  std::error_code ec;
  // The answer is true only when a file was actually removed without error.
  return fs::remove(*file, ec) && !ec;
}

std::string save_logo(const std::string &bytes, const std::string &filename,
                      const std::string &content_type) {
  if (bytes.empty()) {
    throw ServiceError(422, "Leere Datei.");
  }
  // The declared content type decides first, and only an unknown type falls back to the name's
  // ending: type "application/octet-stream" with "Logo.JPG" counts as JPEG.
  const std::string type = ascii_lower(trim_ascii(content_type));
  const std::string name = ascii_lower(filename);
  bool png;
  if (type == "image/png") {
    png = true;
  } else if (type == "image/jpeg") {
    png = false;
  } else if (ends_with_ci(name, ".png")) {
    png = true;
  } else if (ends_with_ci(name, ".jpeg") || ends_with_ci(name, ".jpg")) {
    png = false;
  } else {
    throw ServiceError(422, "Nur PNG- oder JPEG-Dateien sind zulaessig.");
  }
  // The leading bytes must then match the chosen format's signature, so PNG bytes uploaded with
  // type image/jpeg are refused.
  if (png && bytes.rfind("\x89PNG\r\n\x1a\n", 0) != 0) {
    throw ServiceError(422, "Datei ist keine gueltige PNG.");
  }
  if (!png && bytes.rfind("\xff\xd8\xff", 0) != 0) {
    throw ServiceError(422, "Datei ist keine gueltige JPEG.");
  }
  const fs::path dir = default_logo_dir();
  fs::create_directories(dir);
  const std::string target = png ? "logo.png" : "logo.jpg";
  std::error_code ec;
  // The logo files under the other names are removed first, so only the new one remains among
  // these three names; removal errors are ignored.
  for (const char *other : {"logo.png", "logo.jpg", "logo.jpeg"}) {
    if (other != target) {
      fs::remove(dir / other, ec);
    }
  }
  write_file_atomic(dir / target, bytes);
  // The answer is the stored file name, not the uploaded one.
  return target;
}

// --- the answer record
// ------------------------------------------------------------------------------

Json settings_response(const UserSettings &s) {
  // A missing language member reads as "de".
  const std::string lang = s.value("language", std::string("de"));
  const std::string profile = s["active_profile"].get<std::string>();
  std::string profile_label = profile_label_de(profile);
  // The label comes from the answer language's rules, then from the German rules. When neither has
  // a string label, profile_label_de's text stays.
  for (const std::string &l : {lang, std::string("de")}) {
    const auto held = get_loader().rules_of(l);
    const Json &checks = json_member(*held, "_rules_checks");
    if (checks.contains("profile_labels") && checks["profile_labels"].is_object() &&
        checks["profile_labels"].contains(profile) &&
        checks["profile_labels"][profile].is_string()) {
      profile_label = checks["profile_labels"][profile].get<std::string>();
      break;
    }
  }
  Json r = Json::object();
  r["active_profile"] = profile;
  r["active_profile_label"] = profile_label;
  r["wcag_check_enabled"] = s["wcag_check_enabled"];
  r["structure_profile"] = s["structure_profile"];
  std::string structure_label = s["structure_profile"].get<std::string>();
  Json structure_options = Json::array();
  // An exception ends the listing: the options gathered so far stay, and the label keeps the raw
  // id unless a profile matched earlier.
  try {
    for (const Json &p : load_structure_profiles().profiles) {
      structure_options.push_back({{"id", p["id"]},
                                   {"display_name_de", p["display_name_de"]},
                                   {"description_de", p["description_de"]},
                                   {"pdf_version_target", p["pdf_version_target"]},
                                   {"is_experimental", p["is_experimental"]},
                                   {"experimental_note_de", p["experimental_note_de"]}});
      if (p["id"] == s["structure_profile"]) {
        structure_label = p["display_name_de"].get<std::string>();
      }
    }
  } catch (const std::exception &) {
  }
  r["structure_profile_label"] = structure_label;
  r["structure_profile_options"] = structure_options;
  r["manual_check_profile"] = s["manual_check_profile"];
  std::string manual_label = s["manual_check_profile"].get<std::string>();
  Json manual_options = Json::array();
  for (const std::string &id : manual_profile_ids()) {
    try {
      const Json summary = profile_summary(id, lang);
      manual_options.push_back({{"id", summary["id"]},
                                {"name_de", summary["name_de"]},
                                {"description_de", summary["description_de"]},
                                {"is_builtin", summary["is_builtin"]},
                                {"mandatory_count", summary["mandatory_count"]},
                                {"total_count", summary["total_count"]}});
      // If the selected profile fails to summarise, its label stays the raw id.
      if (id == s["manual_check_profile"]) {
        manual_label = summary["name_de"].get<std::string>();
      }
    } catch (const std::exception &) {
      // a damaged custom profile is not offered
    }
  }
  r["manual_check_profile_label"] = manual_label;
  r["manual_check_profile_options"] = manual_options;
  for (const char *key :
       {"reviewer_name", "reviewer_email", "reviewer_organization", "logo_filename"}) {
    r[key] = s[key];
  }
  // Every check flag in file order, except the placement flag the answer leaves out.
  for (const auto &[key, value] : s.items()) {
    // The dach_ group switches pass this filter too; wcag_check_enabled was already copied above.
    if ((key.rfind("extra_", 0) == 0 || key.rfind("dach_", 0) == 0) &&
        key != "extra_figure_placement_enabled") {
      r[key] = value;
    }
  }
  r["version"] = s["version"];
  return r;
}

} // namespace zelvora::services
