/*
 * Starts and polls the work that follows an analysis and merges its results into the cached
 * report. The extra-checks runner and the tree-text fill are process-wide objects. This file
 * decides when they may start: the id must be valid and the PDF stored, and the fill also needs a
 * report whose tree summary has text_truncated. It merges their output by reading the report again
 * under the store's recursive write lock and writing it back whole. The start helpers catch
 * std::exception; the polls throw for an invalid id or a missing PDF.
 */
#include "deferred_work.hpp"

#include "services/extra_checks_runner.hpp"
#include "services/service_error.hpp"
#include "services/structure_text_fill.hpp"
#include "services/user_settings.hpp"

#include <mutex>

namespace zelvora::services {
namespace fs = std::filesystem;

namespace {

// A missing report, a read that throws, or a value that is not a JSON object all read as nothing.
std::optional<Json> readable_report(CheckStore &store, const std::string &check_id) {
  try {
    auto report = store._load_cached_raw(check_id);
    if (report && report->is_object()) {
      return report;
    }
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

bool pdf_exists(CheckStore &store, const std::string &check_id) {
  std::error_code ec;
  return fs::is_regular_file(store._pdf_path(check_id), ec);
}

// The check's stored PDF, or ServiceError 404 "Prüfung nicht gefunden".
std::string existing_pdf(CheckStore &store, const std::string &check_id) {
  // The id is validated before it becomes part of a path, so only letters, digits and hyphens
  // reach the file system.
  _safe_check_id(check_id);
  if (!pdf_exists(store, check_id)) {
    throw ServiceError(404, "Prüfung nicht gefunden");
  }
  return store._pdf_path(check_id).string();
}

const Json *tree_section(const Json &report) {
  const Json &section = json_member(json_member(json_member(report, "mvp_report"), "sections"),
                                    "structure_tree_summary");
  return section.is_object() ? &section : nullptr;
}

// The fill may end after the store is gone (a test's store, the service stopping).
StructureSectionMerge merger(CheckStore &store) {
  // The closure keeps a shared StoreHandle: once the store has released it, with returns false and
  // the merge is skipped.
  return [handle = store.handle()](const std::string &check_id, const Json &section) {
    handle->with([&](CheckStore &s) { _merge_structure_text_into_cache(s, check_id, section); });
  };
}

// The fill is needed (and may start) for a valid id with a stored PDF and cut-short text. The
// report is read only when the caller does not have it (it is large on long documents).
bool fill_needed(CheckStore &store, const std::string &check_id, const Json *known = nullptr) {
  if (!is_valid_check_id(check_id) || !pdf_exists(store, check_id)) {
    return false;
  }
  std::optional<Json> read;
  if (!known) {
    read = readable_report(store, check_id);
    // The report read here is held in `read`, which lives until the function returns, so `known`
    // stays valid for the lookups below.
    known = read ? &*read : nullptr;
  }
  const Json *tree = known ? tree_section(*known) : nullptr;
  return tree && json_truthy(json_member(*tree, "text_truncated"));
}

} // namespace

void _merge_extra_recommendations_into_cache(CheckStore &store, const std::string &check_id,
                                             const Json &sections) {
  // This is the lock that _write_report_atomic takes again, hence it is recursive; holding it
  // across both read and write keeps two merges from dropping each other's change.
  std::lock_guard lock(store.report_write_lock());
  auto report = readable_report(store, check_id);
  if (!report) {
    return;
  }
  (*report)["extra_recommendations"] = sections;
  store._write_report_atomic(check_id, *report);
}

void _merge_structure_text_into_cache(CheckStore &store, const std::string &check_id,
                                      const Json &section) {
  std::lock_guard lock(store.report_write_lock());
  auto report = readable_report(store, check_id);
  if (!report || !json_member(*report, "mvp_report").is_object()) {
    return;
  }
  Json &mvp = (*report)["mvp_report"];
  if (!mvp["sections"].is_object()) {
    mvp["sections"] = Json::object();
  }
  mvp["sections"]["structure_tree_summary"] = section;
  store._write_report_atomic(check_id, *report);
}

void start_structure_text_fill_bg(CheckStore &store, const std::string &check_id,
                                  const Json *report) {
  try {
    if (fill_needed(store, check_id, report)) {
      structure_text_fill().start_fill(check_id, store._pdf_path(check_id).string(), merger(store));
    }
  } catch (const std::exception &) {
  }
}

void ensure_structure_text_filled(CheckStore &store, const std::string &check_id) {
  try {
    if (fill_needed(store, check_id)) {
      structure_text_fill().ensure_filled(check_id, store._pdf_path(check_id).string(),
                                          merger(store));
    }
  } catch (const std::exception &) {
  }
}

void start_deferred_extras(CheckStore &store, const std::string &check_id) {
  try {
    if (is_valid_check_id(check_id) && pdf_exists(store, check_id)) {
      extra_checks_runner().start_extras(check_id, store._pdf_path(check_id).string(),
                                         load_settings());
    }
  } catch (const std::exception &) {
  }
}

void deferred_work_report_written(const std::string &check_id) {
  extra_checks_runner().forget_merged(check_id);
  structure_text_fill().forget_finished(check_id);
}

Json extras_poll(CheckStore &store, const std::string &check_id) {
  const std::string pdf = existing_pdf(store, check_id);
  ExtraChecksRunner &runner = extra_checks_runner();
  try {
    // A failing start does not keep the poll from reporting the runner's current state.
    runner.start_extras(check_id, pdf, load_settings());
  } catch (const std::exception &) {
  }
  Json answer = runner.get_extras(check_id);
  answer["deferred"] = true;
  // Merges once per report: the mark is set only after a readable report took the sections, so a
  // complete result polled while the analysis is still running is merged on a later poll.
  if (json_truthy(answer["complete"])) {
    if (!runner.merged(check_id)) {
      try {
        if (const auto sections = runner.get_section_recommendations(check_id)) {
          if (readable_report(store, check_id)) {
            _merge_extra_recommendations_into_cache(store, check_id, *sections);
            runner.mark_merged(check_id);
          }
        }
      } catch (const std::exception &) {
      }
    }
    // Stays false while the report is unreadable or the merge failed, even though complete is
    // true.
    answer["merged"] = runner.merged(check_id);
  }
  return answer;
}

Json structure_text_poll(CheckStore &store, const std::string &check_id) {
  const std::string pdf = existing_pdf(store, check_id);
  const auto report = readable_report(store, check_id);
  const Json *tree = report ? tree_section(*report) : nullptr;
  if (!tree) { // the analysis is still running
    return {{"started", false},
            {"complete", false},
            {"needed", false},
            {"pending", true},
            {"error", nullptr}};
  }
  if (!json_truthy(json_member(*tree, "text_truncated"))) {
    return {{"started", false},
            {"complete", true},
            {"needed", false},
            {"pending", false},
            {"error", nullptr}};
  }
  // The fill's own status is returned with needed and pending overridden; start_fill is called on
  // every poll that finds truncated text.
  Json status = structure_text_fill().start_fill(check_id, pdf, merger(store));
  status["needed"] = true;
  status["pending"] = false;
  return status;
}

} // namespace zelvora::services
