#pragma once
// Manual-check profiles for the visual review of level 1: the master catalogue of review
// steps, the built-in profiles, and custom profiles stored as files in the user's data folder.

#include "util/json.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::services {

inline constexpr const char *LEVEL_MANDATORY = "mandatory";
inline constexpr const char *LEVEL_RECOMMENDED = "recommended";
inline constexpr const char *LEVEL_OPTIONAL = "optional";

// A profile or catalogue that cannot be used; `what()` is the refusal text.
struct ProfileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ProfileNotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ManualCheckProfile {
  std::string id;
  std::string name_de;
  std::string description_de;
  bool is_builtin = false;
  std::vector<std::pair<Json, std::string>> items; // finding card, resolved level

  std::vector<Json> cards() const;
  std::vector<Json> cards_of_level(const std::string &level) const;
  std::vector<Json> mandatory_cards() const { return cards_of_level(LEVEL_MANDATORY); }
};

std::vector<std::string> list_builtin_profile_ids();
std::vector<std::string> list_profile_ids(); // built-ins, then custom ids (alphabetical)
ManualCheckProfile load_profile(const std::string &profile_id); // ProfileNotFound, ProfileError
std::vector<Json> items_for_profile(const std::string &profile_id);
std::vector<Json> mandatory_items_for_profile(const std::string &profile_id);
std::vector<Json> list_categories();
std::optional<Json> get_category(const std::string &category_id);
std::optional<std::string> category_of_item(const std::string &item_id);
std::optional<std::string> level_default_of_item(const std::string &item_id);
std::vector<std::string> profiles_containing_item(const std::string &item_id);
bool is_master_item(const std::string &item_id);
// Items of the visual-review list whose profile visibility contains `level_profile`.
std::vector<Json> manual_checks_for(const std::string &level_profile);

// Custom profile files.
std::filesystem::path profiles_dir(); // ZELVORA_PROFILES_DIR or ~/.zelvora-pdf/profiles
std::vector<std::string> list_custom_profile_ids();
std::optional<Json> load_custom_profile(const std::string &id);
// Returns the id used; ProfileError when name_de is blank.
std::string save_custom_profile(const Json &profile, const std::optional<std::string> &id = {});
bool delete_custom_profile(const std::string &id);
std::string slugify(const std::string &text);

// The summary and detail records the endpoints answer with.
Json profile_summary(const std::string &profile_id, const std::string &language = "de");
Json profile_detail(const std::string &profile_id, const std::string &language = "de");

} // namespace zelvora::services
