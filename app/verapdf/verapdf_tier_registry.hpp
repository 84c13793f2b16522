#pragma once
// The curated registry that sorts failed validator rules ("clause::testNumber") into the
// categories that decide whether they block the technical level in both profiles, only in the
// strict profile, or only inform.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services {

inline constexpr const char *TIER_MATTERHORN_ALIGNED = "matterhorn_aligned";
inline constexpr const char *TIER_PDFUA_ONLY = "pdfua_only";
inline constexpr const char *TIER_VERAPDF_STRICT = "verapdf_strict";
inline constexpr const char *TIER_UNKNOWN = "unknown";

// The four categories in their order.
const std::vector<std::string> &tier_order();
// Short and long German labels by category; an unrecognised category gets those of `unknown`.
std::string tier_short_label_de(std::string_view tier);
std::string tier_label_de(std::string_view tier);

struct TierClassificationEntry {
  std::string verapdf_key; // a full key "clause::testNumber" or a bare clause
  std::string tier;
  std::string rationale;
  std::string source;
  std::optional<std::string> matterhorn_fc_id; // several separated by ","
  std::string validation_status = "draft";     // "draft" or "approved"

  Json to_dict() const;
};

struct TierSummary {
  Json counts;           // each of the four categories -> count
  Json entries_per_tier; // each of the four categories -> list of entry maps
  Json to_dict() const;
};

// Never fails: a blank key, or one neither registered nor under a registered clause, is
// `unknown`.
TierClassificationEntry classify_verapdf_key(std::string_view key);
// The same for a value that may not be a text (then the blank-key entry).
TierClassificationEntry classify_verapdf_json_key(const Json &key);

// One entry per position up to the longer list; a clause and a key are joined unless the key
// already carries its clause.
std::vector<TierClassificationEntry>
classify_failed_clauses_and_tests(const std::vector<std::string> &clauses,
                                  const std::vector<std::string> &keys);

TierSummary summarize_tier_classifications(const std::vector<TierClassificationEntry> &entries);

Json registry_metadata();
// A copy of every registered entry, in registry order.
std::vector<TierClassificationEntry> all_registered_entries();

} // namespace zelvora::services
