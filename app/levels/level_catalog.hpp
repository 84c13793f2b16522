#pragma once
// The read-only level data: the item catalogue of each level (`app/rules/items/stufe_N.yaml`),
// the structure profiles of level 2 (`app/rules/profiles/structure_profiles.yaml`) and the
// level intro texts of the reports (locale texts).

#include "util/json.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr const char *SEVERITY_PFLICHT = "pflicht";
inline constexpr const char *SEVERITY_HINWEIS = "hinweis";
inline constexpr const char *ITEM_TYPE_MANUAL_COLLECTOR = "manual_collector";
inline constexpr const char *ITEM_TYPE_MANUAL_SINGLE = "manual_single";
inline constexpr const char *ITEM_TYPE_AUTO_HINT = "auto_hint";

// A catalogue file that cannot be loaded; `what()` is the German or English message.
struct CatalogError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Records keep every field of their kind, defaults filled in, in the documented order.
struct StufeCatalog {
  int stufe = 0;
  int schema_version = 1;
  std::vector<Json> groups;   // id, title_de, sort_order
  std::vector<Json> items;    // CatalogItem fields, sub_aspects as records
  std::optional<Json> banner; // id, title_de, rationale_de, decisive, backend_key
  std::vector<std::string> decisive_item_ids;
};

// Reads `stufe_<n>.yaml` from `items_dir` (uncached).
StufeCatalog read_stufe_catalog(const std::filesystem::path &items_dir, int level);

// Cached per level (resource root); CatalogError when missing or invalid.
std::shared_ptr<const StufeCatalog> stufe_catalog(int level);
// A copy of the cached catalogue.
StufeCatalog load_stufe_catalog(int level);
std::vector<Json> items_for_stufe(int level);
std::vector<Json> items_for_profile(int level, const std::string &profile);
std::vector<Json> items_for_group(int level, const std::string &group);
std::optional<Json> item_by_id(int level, const std::string &item_id);
std::vector<std::string> decisive_items(int level);
void reload_cache();

struct StructureProfilesCatalog {
  std::string version = "0.0.0";
  std::string default_profile = "de_admin";
  std::vector<Json> profiles; // in file order: id, display_name_de, pdf_version_target, …
  Json attribute_requirements = Json::object();
};

StructureProfilesCatalog read_structure_profiles(const std::filesystem::path &file);
// Cached; CatalogError when invalid.
std::shared_ptr<const StructureProfilesCatalog> structure_profiles();
StructureProfilesCatalog load_structure_profiles();    // a copy of the cached catalogue
std::vector<std::string> list_structure_profile_ids(); // in file order
std::string default_profile_id();
Json get_profile(const std::string &profile_id); // std::out_of_range for an unknown id
bool is_valid_profile(const std::string &profile_id);
void reset_structure_profiles_for_tests();

struct LevelIntro {
  int level = 0;
  std::string title_de;
  std::string short_label_de;
  std::string description_de;
};

LevelIntro get_intro(int level, const std::string &language = "de"); // out_of_range: 1..4 only
std::string get_basis_note(const std::string &language = "de");

} // namespace zelvora::services
