/*
 * Turns the YAML rule files into catalogue records and serves them through process-wide caches.
 * read_stufe_catalog reads one level's items file and checks its required keys, throwing
 * CatalogError when one is missing. It turns each field into text, a list or null, and collects
 * the groups, the items with their sub-aspects, the optional banner and the decisive ids.
 * stufe_catalog keeps results in an eight-entry LRU cache keyed by level, and the item queries
 * scan the cached items. The structure profiles file takes the same read-then-cache path with a
 * one-entry cache keyed by its path, and the intro helpers fetch texts through the locale function
 * t.
 */
#include "level_catalog.hpp"

#include "util/bundle_paths.hpp"
#include "checks/locales.hpp"
#include "util/lru_cache.hpp"
#include "util/text.hpp"

#include <fstream>
#include <map>
#include <memory>

namespace zelvora::services {

namespace {

namespace fs = std::filesystem;

// --- field readers: required keys fail the load, optional ones get their defaults ----------

std::string required_text(const Json &map, const char *key, const std::string &what) {
  const Json &v = json_member(map, key);
  // A null member fails the load. A non-string value is kept as its JSON text, so `id: 42` yields
  // the string "42".
  if (v.is_null()) {
    throw CatalogError(what + ": Pflichtfeld '" + key + "' fehlt");
  }
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Gives JSON null for a null member, the string itself for a string, and the JSON text of anything
// else, so `true` becomes "true"; callers store the result directly as a record field.
Json optional_text(const Json &map, const char *key) {
  const Json &v = json_member(map, key);
  if (v.is_null()) {
    return nullptr;
  }
  return v.is_string() ? v : Json(v.dump());
}

// Any non-array, null included, reads as an empty list, so the loops below run zero times instead
// of failing on a missing or scalar list.
Json list_or_empty(const Json &v) { return v.is_array() ? v : Json::array(); }

// Keeps only object entries, each reduced to standard and ref (null when absent); strings or
// numbers in the list are dropped without error.
Json standards(const Json &v) {
  Json out = Json::array();
  for (const Json &s : list_or_empty(v)) {
    if (s.is_object()) {
      out.push_back({{"standard", optional_text(s, "standard")}, {"ref", optional_text(s, "ref")}});
    }
  }
  return out;
}

// Every entry survives as text: strings as they are, anything else as its JSON text, e.g. ["a", 3]
// gives ["a", "3"]. read_stufe_catalog relies on this when it reads the decisive ids with
// get<std::string>.
Json text_list(const Json &v) {
  Json out = Json::array();
  for (const Json &s : list_or_empty(v)) {
    out.push_back(s.is_string() ? s : Json(s.dump()));
  }
  return out;
}

// `owner` is the parent's label, e.g. Item 'x', so an error for a missing id, title_de or severity
// names both the sub-aspect and its item.
Json sub_aspect(const Json &raw, const std::string &owner) {
  const std::string what = "Teilaspekt von " + owner;
  Json a = Json::object();
  a["id"] = required_text(raw, "id", what);
  a["title_de"] = required_text(raw, "title_de", what);
  a["severity"] = required_text(raw, "severity", what);
  // The two automation flags are stored as json_truthy's verdict, not as the raw YAML value.
  a["is_currently_automated"] = json_truthy(json_member(raw, "is_currently_automated"));
  a["automation_possible"] = json_truthy(json_member(raw, "automation_possible"));
  a["primary_source"] = optional_text(raw, "primary_source");
  a["standards"] = standards(json_member(raw, "standards"));
  for (const char *key : {"belegklasse", "description_de", "repair_hint_de", "required_if_label",
                          "no_elements_label", "detector_module", "backend_detector_key"}) {
    a[key] = optional_text(raw, key);
  }
  return a;
}

// The id is read first so every later error message can name the item. The stufe field comes from
// the caller, not from the item's YAML.
Json catalog_item(const Json &raw, int level) {
  const std::string id = required_text(raw, "id", "Item");
  const std::string what = "Item '" + id + "'";
  Json item = Json::object();
  item["id"] = id;
  item["stufe"] = level;
  item["title_de"] = required_text(raw, "title_de", what);
  item["group"] = required_text(raw, "group", what);
  item["severity"] = required_text(raw, "severity", what);
  item["item_type"] = required_text(raw, "item_type", what);
  item["is_currently_automated"] = json_truthy(json_member(raw, "is_currently_automated"));
  item["automation_possible"] = json_truthy(json_member(raw, "automation_possible"));
  item["primary_source"] = optional_text(raw, "primary_source");
  item["standards"] = standards(json_member(raw, "standards"));
  item["belegklasse"] = optional_text(raw, "belegklasse");
  // dach_standard_pendant is copied key by key, with non-string values turned into JSON text;
  // anything but an object leaves an empty object, never null.
  Json pendant = Json::object();
  if (json_member(raw, "dach_standard_pendant").is_object()) {
    for (const auto &[k, v] : json_member(raw, "dach_standard_pendant").items()) {
      pendant[k] = v.is_string() ? v : Json(v.dump());
    }
  }
  item["dach_standard_pendant"] = pendant;
  item["profiles"] = text_list(json_member(raw, "profiles"));
  for (const char *key : {"backend_manual_confirmation_key", "description_de", "repair_hint_de",
                          "rationale_de", "docs_ref"}) {
    item[key] = optional_text(raw, key);
  }
  Json subs = Json::array();
  // Each sub-aspect is checked with the item's label, and one bad sub-aspect fails the whole
  // catalogue.
  for (const Json &s : list_or_empty(json_member(raw, "sub_aspects"))) {
    subs.push_back(sub_aspect(s, what));
  }
  item["sub_aspects"] = subs;
  for (const char *key : {"section", "severity_label", "category"}) {
    item[key] = optional_text(raw, key);
  }
  // count is kept only when it is a JSON integer; 3.5 or "3" become null.
  const Json &count = json_member(raw, "count");
  item["count"] = count.is_number_integer() ? count : Json(nullptr);
  for (const char *key :
       {"required_if_label", "no_elements_label", "detector_module", "backend_detector_key",
        "planned_detector", "auto_trigger_threshold", "detail_doc"}) {
    item[key] = optional_text(raw, key);
  }
  return item;
}

// Accepts a JSON integer or a string that std::stoi consumes completely: "12" gives 12, while
// "12a" stops after two of three characters and throws. The catch swallows stoi's own exceptions
// (no digits, out of range), so only CatalogError leaves this function.
int as_int(const Json &v, const std::string &what) {
  if (v.is_number_integer()) {
    return v.get<int>();
  }
  if (v.is_string()) {
    try {
      size_t used = 0;
      const int n = std::stoi(v.get<std::string>(), &used);
      if (used == v.get<std::string>().size()) {
        return n;
      }
    } catch (const std::exception &) {
    }
  }
  throw CatalogError(what + " ist keine ganze Zahl");
}

// Non-strings and all-blank strings give "". For two spaces, abc, a space and a line break, the
// first non-blank index is 2 and the last is 4, so substr(2, 3) returns abc.
std::string trim_text(const Json &v) {
  if (!v.is_string()) {
    return "";
  }
  const std::string s = v.get<std::string>();
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    return "";
  }
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Version-like fields may arrive as YAML numbers: 1.7 becomes its JSON text "1.7", while a string
// is returned unchanged.
std::string number_text(const Json &v) {
  if (v.is_string()) {
    return v.get<std::string>();
  }
  return v.dump();
}

} // namespace

// A missing file, a non-map root, a missing stufe or any missing required group, item or banner
// field throws CatalogError, so a caller never receives a partial catalogue.
StufeCatalog read_stufe_catalog(const fs::path &items_dir, int level) {
  const fs::path path = items_dir / ("stufe_" + std::to_string(level) + ".yaml");
  // The error_code overload keeps filesystem errors from throwing; such a path counts as not a
  // regular file and gets the catalogue error instead.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw CatalogError("Kein Item-Katalog für Stufe " + std::to_string(level) + " unter " +
                       path.string());
  }
  const Json raw = yaml_file_to_json(path);
  if (!raw.is_object()) {
    throw CatalogError("Item-Katalog " + path.string() + " ist keine YAML-Map");
  }
  StufeCatalog c;
  if (json_member(raw, "stufe").is_null()) {
    throw CatalogError("Item-Katalog " + path.string() + ": Pflichtfeld 'stufe' fehlt");
  }
  // Items take this declared stufe, which is not compared with the requested level.
  c.stufe = as_int(json_member(raw, "stufe"), "stufe");
  for (const Json &g : list_or_empty(json_member(raw, "groups"))) {
    // sort_order falls back to 0 when it is absent or not an integer; groups stay in file order
    // and are not sorted here.
    const Json &order = json_member(g, "sort_order");
    c.groups.push_back({{"id", required_text(g, "id", "Gruppe")},
                        {"title_de", required_text(g, "title_de", "Gruppe")},
                        {"sort_order", order.is_number_integer() ? order.get<int>() : 0}});
  }
  for (const Json &i : list_or_empty(json_member(raw, "items"))) {
    c.items.push_back(catalog_item(i, c.stufe));
  }
  const Json &banner = json_member(raw, "banner");
  // An absent, non-object or empty banner leaves the optional unset. rationale_de defaults to an
  // empty string, unlike the null that optional_text gives.
  if (banner.is_object() && !banner.empty()) {
    c.banner = Json{{"id", required_text(banner, "id", "Banner")},
                    {"title_de", required_text(banner, "title_de", "Banner")},
                    {"rationale_de", json_member(banner, "rationale_de").is_string()
                                         ? json_member(banner, "rationale_de")
                                         : Json("")},
                    {"decisive", json_truthy(json_member(banner, "decisive"))},
                    {"backend_key", required_text(banner, "backend_key", "Banner")}};
  }
  // Without schema_version the struct default of 1 stays.
  if (!json_member(raw, "schema_version").is_null()) {
    c.schema_version = as_int(json_member(raw, "schema_version"), "schema_version");
  }
  // text_list has already turned every id into a string, so get<std::string> cannot fail here.
  for (const Json &id : text_list(json_member(raw, "decisive_item_ids"))) {
    c.decisive_item_ids.push_back(id.get<std::string>());
  }
  return c;
}

namespace {

// At most eight levels are ever asked for.
LruCache<int, StufeCatalog> &stufe_catalogs() {
  static LruCache<int, StufeCatalog> cache(8);
  return cache;
}

} // namespace

// The loader lambda reads from <repo_root>/app/rules/items and wraps the result as a const shared
// object. Callers hold an immutable catalogue whose shared pointer keeps it alive even after the
// cache is cleared.
std::shared_ptr<const StufeCatalog> stufe_catalog(int level) {
  return stufe_catalogs().get_or_load(level, [level] {
    return std::make_shared<const StufeCatalog>(
        read_stufe_catalog(repo_root() / "app" / "rules" / "items", level));
  });
}

// Dereferences the shared catalogue and returns a copy the caller may change.
StufeCatalog load_stufe_catalog(int level) { return *stufe_catalog(level); }

std::vector<Json> items_for_stufe(int level) { return stufe_catalog(level)->items; }

// The break stops at the first matching profile, so an item that lists the same profile twice is
// added once; items keep catalogue order.
std::vector<Json> items_for_profile(int level, const std::string &profile) {
  std::vector<Json> out;
  const auto catalog = stufe_catalog(level);
  for (const Json &item : catalog->items) {
    for (const Json &p : item["profiles"]) {
      if (p == profile) {
        out.push_back(item);
        break;
      }
    }
  }
  return out;
}

std::vector<Json> items_for_group(int level, const std::string &group) {
  std::vector<Json> out;
  const auto catalog = stufe_catalog(level);
  for (const Json &item : catalog->items) {
    // Exact, case-sensitive match on the group text stored by catalog_item.
    if (item["group"] == group) {
      out.push_back(item);
    }
  }
  return out;
}

// Returns a copy of the first item with that id, or nullopt. Ids are not checked for uniqueness on
// load, so later duplicates are unreachable here.
std::optional<Json> item_by_id(int level, const std::string &item_id) {
  const auto catalog = stufe_catalog(level);
  for (const Json &item : catalog->items) {
    if (item["id"] == item_id) {
      return item;
    }
  }
  return std::nullopt;
}

std::vector<std::string> decisive_items(int level) {
  return stufe_catalog(level)->decisive_item_ids;
}

// Empties the level cache so the next query rereads the YAML; catalogues already handed out stay
// valid through their shared pointers.
void reload_cache() { stufe_catalogs().clear(); }

// --- structure profiles ---------------------------------------------------------------------

StructureProfilesCatalog read_structure_profiles(const fs::path &file) {
  const Json raw = yaml_file_to_json(file);
  // A root that is not a map is treated as an empty document. It passes the profile loops and
  // fails only at the default_profile check below.
  const Json doc = raw.is_object() ? raw : Json::object();
  StructureProfilesCatalog c;
  if (!json_member(doc, "version").is_null()) {
    c.version = number_text(json_member(doc, "version"));
  }
  std::vector<std::string> ids;
  if (json_member(doc, "profiles").is_object()) {
    for (const auto &[id, p] : json_member(doc, "profiles").items()) {
      const std::string what = "Strukturprofil '" + id + "'";
      // pdf_version_target is required but stored as text via number_text, so 1.7 and "1.7" give
      // the same record.
      if (json_member(p, "pdf_version_target").is_null()) {
        throw CatalogError(what + ": Pflichtfeld 'pdf_version_target' fehlt");
      }
      Json conflicts = Json::object();
      if (json_member(p, "conflicts").is_object()) {
        // Each conflict is keyed by its tag and repeats the tag inside the record; belegklasse
        // defaults to "vermutet" and reason_de to an empty string.
        for (const auto &[tag, entry] : json_member(p, "conflicts").items()) {
          conflicts[tag] = {
              {"tag", tag},
              {"status", required_text(entry, "status", "Konflikt '" + tag + "'")},
              {"reason_de", json_member(entry, "reason_de").is_string()
                                ? json_member(entry, "reason_de")
                                : Json("")},
              {"hint_de", optional_text(entry, "hint_de")},
              {"allowed_positions", text_list(json_member(entry, "allowed_positions"))},
              {"belegklasse", json_member(entry, "belegklasse").is_string()
                                  ? json_member(entry, "belegklasse")
                                  : Json("vermutet")},
              {"source_refs", text_list(json_member(entry, "source_refs"))}};
        }
      }
      c.profiles.push_back(
          {{"id", id},
           {"display_name_de", required_text(p, "display_name_de", what)},
           {"pdf_version_target", number_text(json_member(p, "pdf_version_target"))},
           {"description_de", trim_text(json_member(p, "description_de"))},
           {"conflicts", conflicts},
           {"is_experimental", json_truthy(json_member(p, "is_experimental"))},
           {"experimental_note_de", trim_text(json_member(p, "experimental_note_de"))}});
      // ids collects the loaded profile ids for the default_profile check below.
      ids.push_back(id);
    }
  }
  if (json_member(doc, "attribute_requirements").is_object()) {
    for (const auto &[tag, r] : json_member(doc, "attribute_requirements").items()) {
      // Attribute requirements are keyed by tag like the conflicts, with the same "vermutet"
      // default for belegklasse.
      c.attribute_requirements[tag] = {
          {"tag", tag},
          {"required_attrs", text_list(json_member(r, "required_attrs"))},
          {"condition_de", optional_text(r, "condition_de")},
          {"belegklasse", json_member(r, "belegklasse").is_string() ? json_member(r, "belegklasse")
                                                                    : Json("vermutet")},
          {"source_refs", text_list(json_member(r, "source_refs"))}};
    }
  }
  if (!json_member(doc, "default_profile").is_null()) {
    c.default_profile = number_text(json_member(doc, "default_profile"));
  }
  // The default must name a loaded profile. With no default_profile key the struct value de_admin
  // is checked, so a file without profiles always throws here.
  if (std::find(ids.begin(), ids.end(), c.default_profile) == ids.end()) {
    throw CatalogError("structure_profiles.yaml: default_profile '" + c.default_profile +
                       "' is not a defined profile (have " + quoted_list(ids) + ")");
  }
  return c;
}

namespace {

LruCache<std::string, StructureProfilesCatalog> &profiles_cache() {
  // One entry is enough, since the only key used is the profiles file path built in
  // structure_profiles.
  static LruCache<std::string, StructureProfilesCatalog> cache(1);
  return cache;
}

} // namespace

std::shared_ptr<const StructureProfilesCatalog> structure_profiles() {
  const fs::path file = repo_root() / "app" / "rules" / "profiles" / "structure_profiles.yaml";
  // The path string is the cache key; the lambda captures `file` by reference and builds the
  // catalogue from it.
  return profiles_cache().get_or_load(file.string(), [&] {
    return std::make_shared<const StructureProfilesCatalog>(read_structure_profiles(file));
  });
}

StructureProfilesCatalog load_structure_profiles() { return *structure_profiles(); }

// Ids come out in the order the profiles were pushed while reading.
std::vector<std::string> list_structure_profile_ids() {
  std::vector<std::string> ids;
  const auto catalog = structure_profiles();
  for (const Json &p : catalog->profiles) {
    ids.push_back(p["id"].get<std::string>());
  }
  return ids;
}

std::string default_profile_id() { return structure_profiles()->default_profile; }

// Linear search. An unknown id throws std::out_of_range, and its message lists every known id via
// a second cached lookup.
Json get_profile(const std::string &profile_id) {
  const auto catalog = structure_profiles();
  for (const Json &p : catalog->profiles) {
    if (p["id"] == profile_id) {
      return p;
    }
  }
  throw std::out_of_range("Unknown structure profile '" + profile_id + "'; expected one of " +
                          quoted_list(list_structure_profile_ids()));
}

// Builds the full id list on each call and searches it.
bool is_valid_profile(const std::string &profile_id) {
  const auto ids = list_structure_profile_ids();
  return std::find(ids.begin(), ids.end(), profile_id) != ids.end();
}

void reset_structure_profiles_for_tests() { profiles_cache().clear(); }

// --- level intro ------------------------------------------------------------------------------

LevelIntro get_intro(int level, const std::string &language) {
  // Only levels 1 to 4 have intro texts; any other value throws before a locale lookup happens.
  if (level < 1 || level > 4) {
    throw std::out_of_range("Unbekannte Stufe " + std::to_string(level) +
                            "; erwartet eine aus [1, 2, 3, 4].");
  }
  // Keys follow level_intro.level_<n>_<field>: level 2 reads level_intro.level_2_title,
  // level_2_short_label and level_2_description in the requested language.
  const std::string n = std::to_string(level);
  return {level, t("level_intro.level_" + n + "_title", language),
          t("level_intro.level_" + n + "_short_label", language),
          t("level_intro.level_" + n + "_description", language)};
}

std::string get_basis_note(const std::string &language) {
  return t("level_intro.basis_note", language);
}

} // namespace zelvora::services
