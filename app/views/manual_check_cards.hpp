#pragma once
// Finding cards for the level-1 visual checks: one "open_unclassified" card per check step of
// the level-1 catalogue or the chosen manual-check profile, with the detectors' findings as
// locations (single steps) or as `auto_findings` of the sub-aspects (collecting steps).

#include "views/findings_view.hpp"

#include <string>
#include <vector>

namespace zelvora::services {

// `manual_profile`: the settings' `manual_check_profile` ("bmuv" when empty).
std::vector<FindingItem> _manual_checks_as_findings(const std::string &manual_profile,
                                                    const Json &cached, const ChecksText &texts);

// One level-1 catalogue item as a card.
FindingItem _catalog_item_to_finding(const Json &item, const Json &cached, const ChecksText &texts);

// The auto-findings of a sub-aspect from its detector's section (maps with page, detail,
// hint; the reading-order detector adds font_sample and preview_url).
std::vector<Json> _subaspect_findings_from_mvp(const std::string &detector_key, const Json &cached,
                                               const ChecksText &texts);

// The locations of a single step from a diagnostic section, filtered by `kind`.
std::vector<FindingLocation> _locations_from_mvp_section(const Json &sections,
                                                         const std::string &section_name,
                                                         const std::string &kind_filter);

// Text whose letters a font without Unicode mapping shifted by a fixed distance, shifted back
// when that makes it clearly more German; otherwise unchanged.
std::string _decode_garbled_latin(const std::string &text);

} // namespace zelvora::services
