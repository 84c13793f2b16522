#pragma once
// The single local user's choices (level profile, structure and manual-check profiles, extra
// checks, reviewer, logo, language) in one JSON file, read defensively and written atomically.

#include "util/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr int SETTINGS_VERSION = 2;
inline constexpr size_t LOGO_MAX_BYTES = 1048576;

// The settings as the file holds them: every key, in file order (`defer_extra_checks` is
// never stored; it is always true).
using UserSettings = Json;

// The eighteen extra-check flags, in file order.
const std::vector<std::string> &extra_check_flags();
const std::vector<std::string> &dach_pdfua_group();
const std::vector<std::string> &dach_quality_group();

std::filesystem::path settings_path(); // ZELVORA_SETTINGS_PATH or ~/.zelvora-pdf/settings.json
UserSettings default_settings();
UserSettings load_settings(const std::optional<std::filesystem::path> &path = {});
// The language of the settings, "de" when it is empty or the settings cannot be read.
std::string settings_language();
std::filesystem::path save_settings(const UserSettings &settings,
                                    const std::optional<std::filesystem::path> &path = {});

// One field changed, validated, saved; returns the new settings. ServiceError 400 with the
// refusal text for an unknown profile, structure profile, manual-check profile or language.
UserSettings update_setting(const std::string &field, const Json &value,
                            const std::optional<std::filesystem::path> &path = {});
// Reviewer fields: only those given change; values trimmed; empty clears.
UserSettings update_reviewer(const std::optional<std::string> &name,
                             const std::optional<std::string> &email,
                             const std::optional<std::string> &organization,
                             const std::optional<std::filesystem::path> &path = {});

// Settings writes are serialised: one read-modify-write (or a sequence of them, such as one
// settings request) at a time.
class SettingsWriteLock {
public:
  SettingsWriteLock();
  ~SettingsWriteLock();
  SettingsWriteLock(const SettingsWriteLock &) = delete;
  SettingsWriteLock &operator=(const SettingsWriteLock &) = delete;
};

// Logo storage.
std::filesystem::path default_logo_dir(); // ZELVORA_LOGO_DIR or ~/.zelvora-pdf/logo
// Stores the logo; returns "logo.png" or "logo.jpg". ServiceError 422 with the German text.
std::string save_logo(const std::string &bytes, const std::string &filename,
                      const std::string &content_type);
bool delete_logo(const std::string &filename);
// The logo file inside the logo directory, or nothing (outside, missing).
std::optional<std::filesystem::path> logo_file(const std::string &filename);

// The answer record of the settings endpoints.
Json settings_response(const UserSettings &settings);

} // namespace zelvora::services
