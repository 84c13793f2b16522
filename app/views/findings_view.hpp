#pragma once
// The findings view: the shared machinery of the card producers (text lookup in the checks
// strings, counted titles, profile labels, merging of validator cards on the same places) and
// the routing of cards into the seven sections, with ignored cards set aside and counted out.
// The request language is passed explicitly.

#include "views/view_models.hpp"
#include "util/json.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr size_t FINDINGS_DISPLAY_CEILING = 2000;

// Texts of `locales/<lang>_rules_checks.yaml` by dotted key path.
class ChecksText {
public:
  explicit ChecksText(std::string lang = "de");
  // Request language, then German: the first non-null value found, trimmed (an empty value
  // gives empty text); the fallback when neither has the path.
  std::string ct(const std::string &path, const std::string &fallback) const;
  // n == 1: the one-form, else the many-form; "{n}" replaced by n.
  std::string extra_title(long long n, const std::string &one_key, const std::string &many_key,
                          const std::string &one_de, const std::string &many_de) const;
  // profile_labels.<profile>, else "Basis"/"Streng", else the id.
  std::string profile_label(const std::string &profile) const;
  const std::string &lang() const { return lang_; }

  // The directory of the strings files (tests point it elsewhere); clears the cache.
  static void set_directory(const std::filesystem::path &dir);

private:
  std::string lang_;
};

// Evidence class strength for merging: wortlaut 4, funktion 3, vermutet 2, marktstandard 1.
int belegklasse_rank(const std::string &belegklasse);

// Validator cards that point to the same places (page, hint) become one card.
std::vector<FindingItem> merge_cards_with_identical_locations(std::vector<FindingItem> cards);

// "7.2" from a standard reference "§7.2::20" (ISO 14289 references first); empty when none.
std::string item_clause(const FindingItem &card);
// "7.2::20" likewise; the clause alone without a test number.
std::string item_clause_key(const FindingItem &card);

// The section a card goes to; empty: the card is dropped.
std::string ui_section_for(const FindingItem &card);

// One reviewer's hidden card: reason and time (ISO 8601, local, seconds).
struct IgnoreEntry {
  std::string reason;
  std::string ignored_at;
};

// Routes the cards (already in producer order) into sections, sets aside the ignored ones
// and counts: the body of the findings view without its labels and notes.
FindingsViewModel route_findings(const std::vector<FindingItem> &cards, const std::string &profile,
                                 const std::map<std::string, IgnoreEntry> &ignored);

} // namespace zelvora::services
