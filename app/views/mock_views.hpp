#pragma once
// Fixed sample view models for the interface's demonstration mode: a typical municipal report
// with a few findings, in the shapes of the real views.

#include "views/findings_view.hpp"
#include "views/view_models.hpp"

namespace zelvora::services {

FindingsViewModel mock_findings(const std::string &profile, const ChecksText &texts);
OverviewViewModel mock_overview(const std::string &profile, const ChecksText &texts);
StructureViewModel mock_structure(const std::string &profile, const ChecksText &texts);

} // namespace zelvora::services
