/*
 * Loads the review-step catalogue and the built-in profiles from two YAML files into one cached
 * Master. It resolves built-in or custom profile entries against that catalogue into
 * ManualCheckProfile lists of cards with levels, and stores custom profiles as YAML files in a
 * per-user folder. Every public reader goes through master(), which reads the catalogue once and
 * hands out a shared pointer, so a caller keeps one consistent snapshot. Resolution enforces the
 * catalogue rules: referenced ids must exist, levels must be one of the three names, and mandatory
 * items can be neither dropped nor demoted. Custom-file writes and deletes share one mutex.
 */
#include "manual_check_profiles.hpp"

#include "util/bundle_paths.hpp"
#include "level_catalog.hpp"
#include "checks/locales.hpp"
#include "util/files.hpp"
#include "util/lru_cache.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <yaml-cpp/yaml.h>

namespace zelvora::services {

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> &levels() {
  static const std::vector<std::string> l = {LEVEL_MANDATORY, LEVEL_RECOMMENDED, LEVEL_OPTIONAL};
  return l;
}

bool is_level(const std::string &level) {
  return std::find(levels().begin(), levels().end(), level) != levels().end();
}

const char *kLevelsText = "('mandatory', 'recommended', 'optional')";

// Strings pass through unchanged and null gives the fallback. Any other JSON value gives its dump,
// so the number 3 becomes "3" and a list becomes its JSON text.
std::string text_of(const Json &v, const std::string &fallback = "") {
  return v.is_string() ? v.get<std::string>() : v.is_null() ? fallback : v.dump();
}

// items and index work together: index maps an item id to its position in items, so lookups by id
// leave the catalogue order intact. profiles stays raw and is only resolved when a profile is
// loaded.
struct Master {
  std::vector<Json> categories;
  std::vector<Json> items; // finding cards, catalogue order
  std::map<std::string, size_t> index;
  std::vector<Json> profiles; // raw built-in entries
  std::vector<Json> manual_checks;
};

// Required texts become strings, empty when absent, while optional texts stay null when absent.
// count falls back to 1 unless it is an integer, and belegklasse falls back to "vermutet". The
// card's "category" field ends up holding the default level, not the catalogue category.
Json card_of(const Json &raw) {
  Json card = Json::object();
  card["id"] = text_of(json_member(raw, "id"));
  for (const char *key : {"severity", "severity_label", "section", "title"}) {
    card[key] = text_of(json_member(raw, key));
  }
  for (const char *key : {"subsection", "description", "repair_hint"}) {
    card[key] =
        json_member(raw, key).is_null() ? Json(nullptr) : Json(text_of(json_member(raw, key)));
  }
  card["count"] =
      json_member(raw, "count").is_number_integer() ? json_member(raw, "count") : Json(1);
  card["belegklasse"] = text_of(json_member(raw, "belegklasse"), "vermutet");
  Json standards = Json::array();
  if (json_member(raw, "standards").is_array()) {
    for (const Json &s : json_member(raw, "standards")) {
      standards.push_back({{"standard", text_of(json_member(s, "standard"))},
                           {"ref", text_of(json_member(s, "ref"))}});
    }
  }
  card["standards"] = standards;
  const Json &required_if = json_member(raw, "required_if_label");
  card["required_if_label"] = required_if.is_null() ? Json(nullptr) : Json(text_of(required_if));
  // An item with a required_if_label but no no_elements_label gets the German default text; with
  // neither label, both stay null.
  const Json &no_elements = json_member(raw, "no_elements_label");
  card["no_elements_label"] = !no_elements.is_null()   ? Json(text_of(no_elements))
                              : !required_if.is_null() ? Json("Keine Elemente vorhanden")
                                                       : Json(nullptr);
  // Catalogue cards are visible in both profiles; manual-check cards replace this list below when
  // they carry their own.
  card["profile_visibility"] = Json::array({"basic", "strict"});
  card["category"] = text_of(json_member(raw, "level_default"));
  return card;
}

std::shared_ptr<const Master> read_master(const fs::path &dir) {
  auto m = std::make_shared<Master>();
  const Json raw = yaml_file_to_json(dir / "manual_check_profiles.yaml");
  if (!raw.is_object()) {
    throw ProfileError("manual_check_profiles.yaml fehlt oder ist keine YAML-Map.");
  }
  // Categories are read before items because each item's category is checked against these ids.
  std::vector<std::string> category_ids;
  for (const Json &c :
       json_member(raw, "categories").is_array() ? json_member(raw, "categories") : Json::array()) {
    if (!json_member(c, "id").is_string() || !json_member(c, "name_de").is_string()) {
      throw ProfileError("Category entries need 'id' and 'name_de'.");
    }
    m->categories.push_back({{"id", json_member(c, "id")}, {"name_de", json_member(c, "name_de")}});
    category_ids.push_back(json_member(c, "id").get<std::string>());
  }
  for (const Json &item :
       json_member(raw, "items").is_array() ? json_member(raw, "items") : Json::array()) {
    const std::string id = text_of(json_member(item, "id"));
    const std::string level = text_of(json_member(item, "level_default"));
    // One invalid level or unknown category aborts the whole load with ProfileError, so every
    // reader of master() fails until the YAML is corrected.
    if (!is_level(level)) {
      throw ProfileError("Item '" + id + "' has invalid level_default '" + level +
                         "'; expected one of " + kLevelsText + ".");
    }
    const std::string category = text_of(json_member(item, "category"));
    if (std::find(category_ids.begin(), category_ids.end(), category) == category_ids.end()) {
      throw ProfileError("Item '" + id + "' names unknown category '" + category + "'.");
    }
    Json card = card_of(item);
    // The catalogue category goes into master_category because "category" already holds the level;
    // public_card strips master_category before cards leave this file.
    card["master_category"] = category;
    // A duplicate id overwrites the index entry, so lookups find the later card while items keeps
    // both.
    m->index[id] = m->items.size();
    m->items.push_back(std::move(card));
  }
  if (json_member(raw, "profiles").is_array()) {
    m->profiles = json_member(raw, "profiles").get<std::vector<Json>>();
  }
  // When the parsed document has no items array, manual_checks simply stays empty.
  const Json checks = yaml_file_to_json(dir / "manual_checks.yaml");
  if (json_member(checks, "items").is_array()) {
    for (const Json &item : json_member(checks, "items")) {
      Json card = card_of(item);
      card["profile_visibility"] = json_member(item, "profile_visibility").is_array()
                                       ? json_member(item, "profile_visibility")
                                       : Json::array({"basic", "strict"});
      // Here category is copied as given rather than set to the level as card_of does.
      card["category"] = json_member(item, "category");
      m->manual_checks.push_back(std::move(card));
    }
  }
  return m;
}

// Held by the caller while it reads: a value handed out stays valid.
std::shared_ptr<const Master> master() {
  static LruCache<std::string, Master> cache(1); // one catalogue folder per process
  const fs::path dir = repo_root() / "app" / "rules" / "profiles";
  // A failure is not cached: the next call tries again.
  return cache.get_or_load(dir.string(), [&] { return read_master(dir); });
}

Json public_card(Json card) {
  card.erase("master_category");
  return card;
}

// Listed refs keep their order and take either the level they name or the card's default;
// afterwards every mandatory catalogue item the entry did not list is appended. Example: catalogue
// A mandatory and B recommended, with refs [B: optional], gives [B optional, A mandatory].
ManualCheckProfile resolve(const Json &entry, const std::string &fallback_id) {
  const auto m = master();
  ManualCheckProfile p;
  // fallback_id is the id the profile was requested by, so an entry without its own id still
  // resolves; name_de falls back to that id when missing or empty.
  p.id = json_member(entry, "id").is_string() ? json_member(entry, "id").get<std::string>()
                                              : fallback_id;
  p.name_de = json_member(entry, "name_de").is_string() &&
                      !json_member(entry, "name_de").get<std::string>().empty()
                  ? json_member(entry, "name_de").get<std::string>()
                  : p.id;
  p.description_de = text_of(json_member(entry, "description_de"));
  p.is_builtin =
      json_member(entry, "is_builtin").is_boolean() && json_member(entry, "is_builtin").get<bool>();
  std::vector<std::string> listed;
  const Json &items = json_member(entry, "items");
  for (const Json &ref : items.is_array() ? items : Json::array()) {
    const Json &id_value = json_member(ref, "id");
    // A ref without an id is skipped rather than rejected.
    if (id_value.is_null()) {
      continue;
    }
    const std::string id = text_of(id_value);
    const auto it = m->index.find(id);
    if (it == m->index.end()) {
      throw ProfileError("Profile '" + p.id + "' references unknown item '" + id + "'.");
    }
    const Json &card = m->items[it->second];
    const std::string default_level = card["category"].get<std::string>();
    const std::string level =
        json_member(ref, "level").is_null() ? default_level : text_of(json_member(ref, "level"));
    if (!is_level(level)) {
      throw ProfileError("Profile references item '" + id + "' with unknown level '" + level +
                         "'; expected one of " + kLevelsText + ".");
    }
    // Only lowering from mandatory is refused; a recommended or optional item may be set to any of
    // the three levels, including mandatory.
    if (default_level == LEVEL_MANDATORY && level != LEVEL_MANDATORY) {
      throw ProfileError("Profile attempts to demote mandatory item '" + id + "' to '" + level +
                         "' - that is not allowed.");
    }
    Json resolved = public_card(card);
    resolved["category"] = level;
    p.items.emplace_back(std::move(resolved), level);
    listed.push_back(id);
  }
  // These are appended in catalogue order after the listed refs, so a profile can never lose a
  // mandatory item by omitting it.
  for (const Json &card : m->items) {
    const std::string id = card["id"].get<std::string>();
    if (card["category"] == LEVEL_MANDATORY &&
        std::find(listed.begin(), listed.end(), id) == listed.end()) {
      p.items.emplace_back(public_card(card), LEVEL_MANDATORY);
    }
  }
  return p;
}

// An id that could leave the profiles folder names no profile.
bool safe_id(const std::string &id) {
  // An embedded NUL is refused because the id is joined into a file path, which the operating
  // system would cut at that byte.
  return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
         id != "." && id != ".." && id.find('\0') == std::string::npos;
}

std::mutex &dir_mutex() {
  static std::mutex m;
  return m;
}

// These ids are answered by profile_summary and profile_detail from the level-1 item list instead
// of the YAML catalogue.
bool catalogue_backed(const std::string &id) {
  return id == "bmuv" || id == "basic" || id == "extended";
}

std::string checks_text(const std::string &key, const std::string &language,
                        const std::string &fallback) {
  // Tries the requested language first, then FALLBACK_LANGUAGE. held keeps the loaded rules alive
  // while names refers into them.
  for (const std::string &lang : {language, std::string(FALLBACK_LANGUAGE)}) {
    const auto held = get_loader().rules_of(lang);
    const Json &all = *held;
    const Json &names = json_member(json_member(all, "_rules_checks"), "profile_names");
    if (json_member(names, key.c_str()).is_string()) {
      return json_member(names, key.c_str()).get<std::string>();
    }
  }
  return fallback;
}

// bmuv and extended get localised names with German defaults. Any other id is capitalised on its
// first byte, so "basic" gives "Basic-Profil".
std::string builtin_name(const std::string &id, const std::string &language) {
  if (id == "bmuv") {
    return checks_text("bmuv", language, "BMUV-Profil (Standard)");
  }
  if (id == "extended") {
    return checks_text("extended", language, "Matterhorn-Profil (erweitert)");
  }
  std::string name = id;
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name + "-Profil";
}

std::string builtin_description(const std::string &id, const std::string &language) {
  if (id == "bmuv") {
    return checks_text("bmuv_desc", language,
                       "Standardprofil für Behörden-Audits nach BMUV-Handbuch (deutsche Ausgabe "
                       "11/2023, englische Ausgabe 07/2024). Pflicht- und empfohlene "
                       "Sichtprüfschritte für PDF/UA-1.");
  }
  if (id == "extended") {
    return checks_text("extended_desc", language,
                       "BMUV-Profil plus zusätzliche Matterhorn-Detail-Sichtprüfungen. Aktuell "
                       "identisch zum BMUV-Profil – der Item-Katalog wird in einer der nächsten "
                       "Versionen ergänzt.");
  }
  // Every other id, including basic, gets an empty description.
  return "";
}

} // namespace

std::vector<Json> ManualCheckProfile::cards() const {
  std::vector<Json> out;
  for (const auto &[card, level] : items) {
    out.push_back(card);
  }
  return out;
}

std::vector<Json> ManualCheckProfile::cards_of_level(const std::string &level) const {
  std::vector<Json> out;
  for (const auto &[card, l] : items) {
    if (l == level) {
      out.push_back(card);
    }
  }
  return out;
}

std::vector<std::string> list_builtin_profile_ids() {
  std::vector<std::string> ids;
  const auto m = master();
  // Ids come in the order of the profiles list in the YAML file.
  for (const Json &p : m->profiles) {
    ids.push_back(text_of(json_member(p, "id")));
  }
  return ids;
}

std::vector<std::string> list_profile_ids() {
  std::vector<std::string> ids = list_builtin_profile_ids();
  // The copy keeps the membership test to built-in ids only. A custom id equal to a built-in one
  // is left out, and load_profile would open the built-in in that case.
  const std::vector<std::string> builtin = ids;
  for (const std::string &id : list_custom_profile_ids()) {
    if (std::find(builtin.begin(), builtin.end(), id) == builtin.end()) {
      ids.push_back(id);
    }
  }
  return ids;
}

ManualCheckProfile load_profile(const std::string &profile_id) {
  const auto m = master();
  // Built-ins are searched first, so a custom file named like a built-in id is never loaded
  // through this function.
  for (const Json &p : m->profiles) {
    if (json_member(p, "id") == profile_id) {
      return resolve(p, profile_id);
    }
  }
  if (const auto custom = load_custom_profile(profile_id)) {
    return resolve(*custom, profile_id);
  }
  throw ProfileNotFound("Manual-check profile '" + profile_id + "' not found.");
}

std::vector<Json> items_for_profile(const std::string &profile_id) {
  return load_profile(profile_id).cards();
}

std::vector<Json> mandatory_items_for_profile(const std::string &profile_id) {
  return load_profile(profile_id).mandatory_cards();
}

std::vector<Json> list_categories() { return master()->categories; }

std::optional<Json> get_category(const std::string &category_id) {
  const auto m = master();
  for (const Json &c : m->categories) {
    if (c["id"] == category_id) {
      return c;
    }
  }
  return std::nullopt;
}

std::optional<std::string> category_of_item(const std::string &item_id) {
  const auto m = master();
  const auto it = m->index.find(item_id);
  // master_category is the catalogue category; level_default_of_item below reads "category", which
  // card_of filled with the default level.
  return it == m->index.end()
             ? std::nullopt
             : std::optional(m->items[it->second]["master_category"].get<std::string>());
}

std::optional<std::string> level_default_of_item(const std::string &item_id) {
  const auto m = master();
  const auto it = m->index.find(item_id);
  return it == m->index.end() ? std::nullopt
                              : std::optional(m->items[it->second]["category"].get<std::string>());
}

std::vector<std::string> profiles_containing_item(const std::string &item_id) {
  std::vector<std::string> out;
  const auto m = master();
  for (const Json &p : m->profiles) {
    // Only built-in profiles are scanned; break adds each profile id once even if that profile
    // lists the item twice.
    for (const Json &ref :
         json_member(p, "items").is_array() ? json_member(p, "items") : Json::array()) {
      if (json_member(ref, "id") == item_id) {
        out.push_back(text_of(json_member(p, "id")));
        break;
      }
    }
  }
  return out;
}

bool is_master_item(const std::string &item_id) { return master()->index.count(item_id) > 0; }

std::vector<Json> manual_checks_for(const std::string &level_profile) {
  std::vector<Json> out;
  const auto m = master();
  for (const Json &card : m->manual_checks) {
    // break adds a card once even when its visibility list names the profile twice.
    for (const Json &v : card["profile_visibility"]) {
      if (v == level_profile) {
        out.push_back(card);
        break;
      }
    }
  }
  return out;
}

// --- custom profiles --------------------------------------------------------------------------

fs::path profiles_dir() {
  return path_from_env("ZELVORA_PROFILES_DIR", user_data_root() / "profiles");
}

std::vector<std::string> list_custom_profile_ids() {
  std::vector<std::string> ids;
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder yields an empty list instead of
  // an exception. The stem drops ".yaml", so "audit.yaml" gives "audit".
  for (const auto &entry : fs::directory_iterator(profiles_dir(), ec)) {
    if (entry.path().extension() == ".yaml" && entry.is_regular_file(ec)) {
      ids.push_back(entry.path().stem().string());
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<Json> load_custom_profile(const std::string &id) {
  if (!safe_id(id)) {
    return std::nullopt;
  }
  // A file that does not parse as a map gives nullopt, the same answer as a refused id.
  const Json doc = yaml_file_to_json(profiles_dir() / (id + ".yaml"));
  return doc.is_object() ? std::optional(doc) : std::nullopt;
}

std::string save_custom_profile(const Json &profile, const std::optional<std::string> &given_id) {
  std::string name = text_of(json_member(profile, "name_de"));
  // Trims blanks at both ends. With an all-blank name, find_first_not_of returns npos and the
  // first erase clears the string; the second erase then gets npos + 1 = 0.
  name.erase(0, name.find_first_not_of(" \t\r\n"));
  name.erase(name.find_last_not_of(" \t\r\n") + 1);
  if (name.empty()) {
    throw ProfileError("Custom-Profil braucht ein nicht-leeres name_de.");
  }
  // A refused given id is answered like a missing profile, so it never reaches a file path.
  if (given_id && !safe_id(*given_id)) {
    throw ProfileNotFound("Custom-Profil '" + *given_id + "' existiert nicht.");
  }
  const fs::path dir = profiles_dir();
  // One writer at a time chooses an id and writes, so that two creations with the same name
  // get different ids.
  std::lock_guard lock(dir_mutex());
  fs::create_directories(dir);
  std::string id;
  // A given id overwrites its file. Without one, the slug is probed with -2, -3 and so on appended
  // to the base until no file exists, e.g. "mein-profil", then "mein-profil-2".
  if (given_id) {
    id = *given_id;
  } else {
    const std::string base = slugify(name);
    id = base;
    std::error_code ec;
    for (int n = 2; fs::exists(dir / (id + ".yaml"), ec); ++n) {
      id = base + "-" + std::to_string(n);
    }
  }
  YAML::Emitter out;
  out.SetOutputCharset(YAML::EmitNonAscii);
  out << YAML::BeginMap;
  // The stored name_de is the untrimmed text; the trim above only decides whether the name is
  // blank.
  out << YAML::Key << "name_de" << YAML::Value << text_of(json_member(profile, "name_de"));
  out << YAML::Key << "description_de" << YAML::Value
      << text_of(json_member(profile, "description_de"));
  out << YAML::Key << "items" << YAML::Value << YAML::BeginSeq;
  // Refs are written without checking them against the catalogue; resolve rejects unknown ids or
  // levels when the profile is loaded. A ref without a level is stored as recommended.
  for (const Json &ref :
       json_member(profile, "items").is_array() ? json_member(profile, "items") : Json::array()) {
    out << YAML::BeginMap << YAML::Key << "id" << YAML::Value << text_of(json_member(ref, "id"));
    out << YAML::Key << "level" << YAML::Value
        << text_of(json_member(ref, "level"), LEVEL_RECOMMENDED) << YAML::EndMap;
  }
  out << YAML::EndSeq;
  // id and is_builtin false are written into the file, so a loaded custom entry carries its own
  // id.
  out << YAML::Key << "id" << YAML::Value << id;
  out << YAML::Key << "is_builtin" << YAML::Value << false;
  out << YAML::EndMap;
  write_file_atomic(dir / (id + ".yaml"), std::string(out.c_str()) + "\n");
  return id;
}

bool delete_custom_profile(const std::string &id) {
  if (!safe_id(id)) {
    return false;
  }
  std::lock_guard lock(dir_mutex());
  std::error_code ec;
  // fs::remove returns false when no such file exists, so deleting an unknown id also reports
  // false.
  return fs::remove(profiles_dir() / (id + ".yaml"), ec) && !ec;
}

// NFKD splits accented letters into a base letter plus a combining mark, and the loop below drops
// the non-ASCII marks, so "Prüfung" becomes "prufung". If ICU fails, the raw text is used and its
// non-ASCII bytes are dropped.
std::string slugify(const std::string &text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::string decomposed = text;
  if (U_SUCCESS(status)) {
    const icu::UnicodeString normalized =
        nfkd->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_SUCCESS(status)) {
      decomposed.clear();
      normalized.toUTF8String(decomposed);
    }
  }
  std::string ascii;
  for (const char c : decomposed) {
    if (static_cast<unsigned char>(c) < 0x80) {
      ascii.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  std::string slug;
  bool gap = false;
  // A run of other characters becomes a single hyphen, emitted only before the next kept
  // character, so "Mein  Profil!" gives "mein-profil" with no trailing hyphen.
  for (const char c : ascii) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      if (gap) {
        slug.push_back('-');
        gap = false;
      }
      slug.push_back(c);
    } else {
      gap = true;
    }
  }
  // Hyphens at either end are cut, so "--a b--" gives "a-b"; a slug that is empty or only hyphens
  // gives "profil".
  const size_t b = slug.find_first_not_of('-');
  if (b == std::string::npos) {
    return "profil";
  }
  slug = slug.substr(b, slug.find_last_not_of('-') - b + 1);
  return slug.empty() ? "profil" : slug;
}

// --- endpoint records ----------------------------------------------------------------------------

Json profile_summary(const std::string &profile_id, const std::string &language) {
  // Catalogue-backed ids count mandatory entries by severity SEVERITY_PFLICHT in the level-1 list;
  // other ids count them by their resolved level.
  if (catalogue_backed(profile_id)) {
    const auto items = items_for_profile(1, profile_id);
    const long long mandatory = std::count_if(items.begin(), items.end(), [](const Json &i) {
      return i["severity"] == SEVERITY_PFLICHT;
    });
    return {{"id", profile_id},
            {"name_de", builtin_name(profile_id, language)},
            {"description_de", builtin_description(profile_id, language)},
            {"is_builtin", true},
            {"mandatory_count", mandatory},
            {"total_count", items.size()}};
  }
  const ManualCheckProfile p = load_profile(profile_id);
  return {{"id", p.id},
          {"name_de", p.name_de},
          {"description_de", p.description_de},
          {"is_builtin", p.is_builtin},
          {"mandatory_count", p.mandatory_cards().size()},
          {"total_count", p.items.size()}};
}

Json profile_detail(const std::string &profile_id, const std::string &language) {
  Json items = Json::array();
  if (catalogue_backed(profile_id)) {
    for (const Json &item : services::items_for_profile(1, profile_id)) {
      // Each level-1 entry is mapped to the endpoint shape: severity SEVERITY_PFLICHT becomes
      // mandatory and any other severity becomes recommended.
      items.push_back(
          {{"id", item["id"]},
           {"title", item["title_de"]},
           {"level", item["severity"] == SEVERITY_PFLICHT ? LEVEL_MANDATORY : LEVEL_RECOMMENDED},
           {"category", item["group"]}});
    }
    return {{"id", profile_id},
            {"name_de", builtin_name(profile_id, language)},
            {"description_de", builtin_description(profile_id, language)},
            {"is_builtin", true},
            {"items", items}};
  }
  const ManualCheckProfile p = load_profile(profile_id);
  for (const auto &[card, level] : p.items) {
    // The category here is the catalogue category, not the level, which the record carries
    // separately.
    const auto category = category_of_item(card["id"].get<std::string>());
    items.push_back({{"id", card["id"]},
                     {"title", card["title"]},
                     {"level", level},
                     {"category", category ? Json(*category) : Json(nullptr)}});
  }
  return {{"id", p.id},
          {"name_de", p.name_de},
          {"description_de", p.description_de},
          {"is_builtin", p.is_builtin},
          {"items", items}};
}

} // namespace zelvora::services
