#pragma once
// The annotated PDF: the checked document with its findings written into it as notes, for
// reviewers who work through them in any PDF viewer. One overview note on page 1 (status,
// counts and every finding without a page) and one note per finding on the page of its first
// place. The texts are built here from the overview and findings views; the copy itself is
// written by a worker process, so a damaged file cannot take the service down.

#include "views/view_models.hpp"

#include <ctime>
#include <string>
#include <vector>

namespace zelvora::services {

class CheckStore;

// Time limit of the worker that writes the copy (a full write of a 100 MiB file takes a few
// seconds).
inline constexpr double ANNOTATION_WORKER_TIMEOUT_S = 120.0;

struct AnnotationPageNote {
  int page = 0; // 1-based, as the card gives it (may lie beyond the document's pages)
  std::string text;
};

struct AnnotationNotes {
  std::string overview;
  std::vector<AnnotationPageNote> page_notes; // in the order of the sections and their cards
};

// The note texts in `language` (locale texts `annotated_pdf.*`, German where missing); `now`
// is the local time shown as the time of the check.
AnnotationNotes build_annotation_notes(const OverviewViewModel &overview,
                                       const FindingsViewModel &findings,
                                       const std::string &language, const std::tm &now);

struct AnnotatedPdf {
  std::string bytes;
  std::string filename; // the export name of type "annotiert"
};

// The annotated copy of a check's stored PDF (the stored file is only read), with the views
// built in `language`. ServiceError 404 "check not found" without stored PDF (or report);
// 500 "annotation failed: " + the reason when the copy cannot be made.
AnnotatedPdf build_annotated_pdf(CheckStore &store, const std::string &check_id,
                                 const std::string &language);

} // namespace zelvora::services
