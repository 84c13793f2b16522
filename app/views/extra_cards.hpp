#pragma once
// Finding cards from the extra checks (the merged `extra_recommendations` record) and from the
// violated tag-nesting rules, with the verdict blocks attached to the hint cards that have one.

#include "views/findings_view.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

// The cards in their fixed order, after `_apply_extra_verdicts`.
std::vector<FindingItem> _extra_recommendation_items(const Json &cached, const ChecksText &texts);

// Tag-nesting cards from the diagnostic report's `tag_nesting_validation`.
std::vector<FindingItem> _tag_nesting_items(const Json &cached, const ChecksText &texts);

// "1" or "2" from the metadata diagnostics; none when no part is declared.
std::optional<std::string> _detect_pdfua_part(const Json &cached);

// Hint cards with a verdict get the verdict block in the request language instead of their
// description and standards.
std::vector<FindingItem> _apply_extra_verdicts(std::vector<FindingItem> cards,
                                               const ChecksText &texts);

} // namespace zelvora::services
