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

// Text whose letters a font without Unicode mapping shifted by a fixed distance, shifted back
// when that makes it clearly more German; otherwise unchanged.
std::string _decode_garbled_latin(const std::string &text);

} // namespace zelvora::services
