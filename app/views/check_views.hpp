#pragma once
// The three views of one check, built afresh from its cached report on every request: the
// overview, the findings list and (structure_view.hpp) the structure tree.

#include "views/findings_view.hpp"
#include "views/view_models.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zelvora::services {

class CheckStore;

// The two static notes on warnings the outside checker shows and this system does not.
std::vector<PacDifferenceNote> get_pac_difference_notes(const ChecksText &texts);

// The name of the active manual-check profile; null on any failure.
std::optional<std::string> _resolve_manual_profile_label();

// `store` gives the kept validator report and the ignore file of the check.
FindingsViewModel _build_findings(const Json &cached, const CheckStore &store,
                                  const ChecksText &texts);

FileMeta _file_meta_from_cached(const Json &cached);
FindingsSummary _summary_from_cached(const Json &cached, const CheckStore &store,
                                     const ChecksText &texts);
std::string _level_short_description(int level, const ChecksText &texts);
OverviewViewModel _build_overview(const Json &cached, const CheckStore &store,
                                  const ChecksText &texts);

} // namespace zelvora::services
