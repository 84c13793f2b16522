#pragma once
// The work that follows an analysis in the background (the extra checks, the full tree text):
// starting it, answering the polls, and merging its results into the cached report under the
// report's write lock.

#include "services/check_store.hpp"
#include "util/json.hpp"

#include <string>

namespace zelvora::services {

// Replaces `extra_recommendations` as a whole; nothing when no readable report exists.
void _merge_extra_recommendations_into_cache(CheckStore &store, const std::string &check_id,
                                             const Json &sections);

// Replaces `mvp_report.sections.structure_tree_summary`; nothing when no readable report with
// an `mvp_report` record exists.
void _merge_structure_text_into_cache(CheckStore &store, const std::string &check_id,
                                      const Json &section);

// Start the fill (and return) or start it and wait for it: only for a valid id whose stored
// PDF exists and whose report says the tree text was cut short. Never throws. `report`, when
// given, is the report just written (it is not read again).
void start_structure_text_fill_bg(CheckStore &store, const std::string &check_id,
                                  const Json *report = nullptr);
void ensure_structure_text_filled(CheckStore &store, const std::string &check_id);

// Starts the check's extra checks with the current settings; failures are ignored.
void start_deferred_extras(CheckStore &store, const std::string &check_id);

// A new report was written for the check: its extra sections are merged again at the next
// poll and a finished tree-text fill may run again.
void deferred_work_report_written(const std::string &check_id);

// The answers of the two polling endpoints (ServiceError 400 for an invalid id, 404 when the
// stored PDF does not exist).
Json extras_poll(CheckStore &store, const std::string &check_id);
Json structure_text_poll(CheckStore &store, const std::string &check_id);

} // namespace zelvora::services
