#pragma once
// Finding cards of the PDF/UA-2 validation, for documents that declare PDF/UA-2: one card per
// failed rule with its occurrences (page, message, place in the document), texts from the
// rule texts of the locale; the containment rules of Tagged PDF share texts per kind.

#include "views/findings_view.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

std::vector<FindingItem> _pdfua2_findings_to_items(const Json &cached, const ChecksText &texts);

// The status line of the overview: {status ("conform", "non_conform", "not_checkable"),
// status_label, failed_rule_count, reason, engine}; nothing for a document that does not
// declare PDF/UA-2.
std::optional<Json> _pdfua2_status(const Json &cached, const ChecksText &texts);

} // namespace zelvora::services
