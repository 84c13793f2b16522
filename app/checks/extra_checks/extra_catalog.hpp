#pragma once
// The extra checks ("Zusätzliche Prüfungen"): which settings flag switches each on, which
// background jobs run it, where its section and card go, and the verdict block its cards
// carry (that the finding is not an error, why, the outside checker's exact warning and the
// norm source), in the languages of the interface.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

struct ExtraCheckRow {
  std::string settings_flag;
  std::vector<std::string> job_keys;
  std::string section_key; // in `extra_recommendations`
  std::vector<std::string> card_ids;
  std::string severity; // of the card: "hint" or "error"
  std::string evidence; // "marktstandard", "funktion" or "wortlaut"
  std::optional<std::string> verdict_key;
};

// In catalogue order.
const std::vector<ExtraCheckRow> &extra_check_catalog();
// The row of a settings flag, or nothing.
const ExtraCheckRow *extra_check_by_flag(const std::string &flag);

// Settings flags that are stored and offered but start no background job.
const std::vector<std::string> &extra_flags_without_job();

// One text in several languages; picking a language without a non-empty text gives German.
struct LanguageMap {
  std::map<std::string, std::string> texts; // language code -> text
  std::string pick(const std::string &lang) const;
};

// The display block of a verdict in one language. The field names keep "_de" in every
// language; `dach_warning_de` is always German (so that it can be found in the outside checker).
struct ExtraVerdictTexts {
  std::string verdict_de;
  std::string beleg_de;
  std::string dach_tab_de;
  std::string dach_warning_de;
  std::optional<std::string> quelle_de;
  std::optional<std::string> ua2_hinweis_de;
  std::optional<std::string> methodik_hinweis_de;
};

struct ExtraVerdict {
  LanguageMap verdict;
  LanguageMap beleg;
  LanguageMap dach_tab;
  std::string dach_warning_de;
  std::optional<LanguageMap> quelle;
  std::optional<LanguageMap> ua2_hinweis;
  std::optional<LanguageMap> methodik_hinweis;

  ExtraVerdictTexts texts(const std::string &lang) const;
};

// The verdict of a card id: the entry of that key, else the first entry whose key ends in "-"
// and starts the id (cards with a problem code), else nothing (also for an empty id).
const ExtraVerdict *lookup_extra_verdict(const std::string &card_id);

// Card ids whose cards are removed unless their severity is "error" (none in this system).
const std::vector<std::string> &dropped_extra_ids();

} // namespace zelvora::services
