#pragma once
// German texts for validator findings: curated descriptions per rule, read from the rule data
// file, and the translation of the validator's English messages by fragment.

#include "util/json.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zelvora::services {

struct VerapdfDescription {
  std::string description_en;
  std::string description_de;
  std::string short_de;
  std::string repair_hint_de;
  std::string scope_note_de;
  std::string title_klartext_de;
  std::string description_klartext_de;
  std::string repair_klartext_de;
  std::string pac_label_de;
  std::string matterhorn_fc_hint;
  std::string scope = "local"; // "document" or "local"
  std::string belegklasse;     // "–", "funktion", "vermutet", "wortlaut", "marktstandard" or ""

  Json to_json() const;
};

using VerapdfDescriptions = std::map<std::string, VerapdfDescription>;

// The descriptions of `app/rules/profiles/verapdf_descriptions.de.yaml` below the resource
// root, read once per process; empty when the file is missing or unreadable.
const VerapdfDescriptions &load_verapdf_descriptions_de();
// The same from a given file, uncached.
VerapdfDescriptions read_verapdf_descriptions(const std::filesystem::path &path);

std::optional<VerapdfDescription> get_description(const std::string &rule_key);

// The German text of the first table fragment the message contains (compared in lower case);
// the message unchanged without a hit; nothing for nothing.
std::optional<std::string>
translate_verapdf_error_message(const std::optional<std::string> &message);

// For three known sub-problems, a title, description and repair hint that replace a finding's
// texts; null otherwise.
Json classify_verapdf_error_message(const std::optional<std::string> &message);

// "clause::testNumber", else the first non-empty identifying field, else "unknown::unknown".
std::string extract_verapdf_key(const Json &record);

} // namespace zelvora::services
