#pragma once
// Finding cards from the validator's result: one card per failed rule key with every
// occurrence as a location (page, readable excerpt, hint), severity and visibility from the
// rule's tier and the active profile, texts from the curated rule descriptions. Page and text
// lookups come from the sections the analysis worker precomputed (`view_lookup_cache`,
// `figure_index_cache`, `annotation_text_cache`); the service never opens the PDF.

#include "views/findings_view.hpp"
#include "verapdf/verapdf_messages.hpp"
#include "verapdf/verapdf_result_summary.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::services {

// `xml_path`: the check's kept validator report (absent: cards from the summary's keys,
// without locations).
std::vector<FindingItem> _verapdf_findings_to_items(const Json &cached,
                                                    const std::filesystem::path &xml_path,
                                                    const ChecksText &texts);

// Title and description of a rule without curated texts, from its first message.
std::pair<std::string, std::string> _fallback_card_text_from_records(
    const std::string &key, const std::vector<FailedCheckRecord> &records, const ChecksText &texts);

// The curated description of a rule key in the request language (German texts replaced by
// the locale's where it has them).
std::optional<VerapdfDescription> _verapdf_desc(const std::string &key, const std::string &lang);

} // namespace zelvora::services
