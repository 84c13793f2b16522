#pragma once
// The records of the figure index as reports and workers send them: the index itself and its
// diagnosis.

#include "pdf/figure_extractor.hpp"
#include "util/json.hpp"

#include <string>

namespace zelvora::services {

// {"objnum": [page, index or null]}.
Json figure_index_to_json(const pdf::FigureIndex &index);

// Counts, and the unresolved figures with their ancestor chain and why they stayed unplaced;
// an unreadable file gives only "error" (after "total_pages" when the walk failed).
Json figure_diagnosis_record(const pdf::FigureIndexDiagnosis &diagnosis);
Json diagnose_pdf(const std::string &pdf_path);

} // namespace zelvora::services
