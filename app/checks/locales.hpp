#pragma once
// Interface, report and rule texts per language from the locale files, with German fallback
// file by file and key by key.

#include "util/json.hpp"
#include "util/lru_cache.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr const char *FALLBACK_LANGUAGE = "de";
inline constexpr size_t LOCALE_LANGUAGES = 16; // languages whose texts a loader keeps read

class LocaleLoader {
public:
  explicit LocaleLoader(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Codes of the `<lang>.yaml` files (names without underscore), sorted; "de" when none.
  std::vector<std::string> available_languages() const;
  // The interface files of the language merged (later files win, maps merged key by key).
  Json ui(const std::string &lang);
  // The same without a copy, for lookups.
  std::shared_ptr<const Json> ui_of(const std::string &lang);
  // Rule texts: file suffix ("_rules_verapdf", …) -> that file's map.
  Json rules(const std::string &lang);
  std::shared_ptr<const Json> rules_of(const std::string &lang);
  // `_rules_<source>` -> key -> field, trimmed; nothing when missing or empty.
  std::optional<std::string> rule_text(const std::string &source, const std::string &key,
                                       const std::string &field, const std::string &lang);
  void invalidate(const std::optional<std::string> &lang = std::nullopt);

  const std::filesystem::path &dir() const { return dir_; }

private:
  Json load_file(const std::string &lang, const std::string &suffix) const;

  std::filesystem::path dir_;
  LruCache<std::string, Json> ui_{LOCALE_LANGUAGES};
  LruCache<std::string, Json> rules_{LOCALE_LANGUAGES};
};

// The process-wide loader over `locales/` below the resource root.
LocaleLoader &get_loader();

// Dotted lookup ("namespace.subkey") in the interface texts; German when the language lacks
// the key, the key itself when German lacks it too (and for a key without a dot).
std::string t(const std::string &key, const std::string &lang = FALLBACK_LANGUAGE);

// YAML (safe subset: maps, lists, scalars) as JSON; scalars stay text except true/false,
// integers and null.
Json yaml_file_to_json(const std::filesystem::path &path);

} // namespace zelvora::services
