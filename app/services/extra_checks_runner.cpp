#include "extra_checks_runner.hpp"

#include "services/background_threads.hpp"
#include "services/worker_slots.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zelvora::services {

const std::vector<ExtraJob> &extra_runner_table() {
  static const std::vector<ExtraJob> table = {
      {"intra_doc", "extra_intra_doc_destinations_enabled", "intra_document_destinations",
       "check_intra_document_destinations", "Interne Sprungziele auf Strukturelement"},
      {"toci_link_target", "extra_toci_link_target_enabled", "toci_link_target",
       "check_toci_link_targets",
       "TOC-Sprungziel zeigt auf die Seite statt die Überschrift (/Fit)"},
      {"toci_destination_accuracy", "extra_toci_link_target_enabled", "toci_destination_accuracy",
       "check_toci_destination_accuracy", "TOC-Sprungziel zielt neben die Überschrift (/XYZ)"},
      {"tagged_content_out_of_bounds", "extra_tagged_content_out_of_bounds_enabled",
       "tagged_content_out_of_bounds", "check_tagged_content_out_of_bounds",
       "Getaggte Inhalte außerhalb der Seitenbegrenzung"},
      {"toci_without_link", "extra_toci_without_link_enabled", "toci_without_link",
       "check_toci_without_link", "TOCI ohne Link im Subtree"},
      {"figure_placement", "extra_figure_placement_enabled", "figure_placement_attribute",
       "check_figure_placement_attribute", "Figure-/Note-/Reference-Platzierung (/Placement)"},
      {"container_in_link", "extra_container_in_link_enabled", "container_in_link",
       "check_container_in_link", "Container (Sect/Div) als Kind eines Links"},
      {"link_placement", "extra_link_placement_enabled", "link_placement", "check_link_placement",
       "Link als direktes Kind eines Containers"},
      {"l_in_p", "extra_l_in_p_enabled", "l_in_p_check", "check_l_in_p",
       "Liste/Tabelle direkt in einem Absatz"},
      {"span_in_caption", "extra_span_in_caption_enabled", "span_in_caption_check",
       "check_span_in_caption", "Span direkt in einer Bildunterschrift"},
      {"figure_with_substructure", "extra_figure_with_substructure_enabled",
       "figure_with_substructure", "check_figure_with_substructure",
       "Figure mit Unter-Strukturelementen"},
      {"annotation_contents", "extra_annotation_contents_check_enabled",
       "annotation_contents_empty", "check_annotation_contents",
       "Annotation-/Contents-Eintrag nur Leerzeichen"},
      {"note_reference", "extra_note_reference_linking_enabled", "note_reference_linking",
       "check_note_reference_linking", "Note ohne referenzierenden Link"},
      {"duplicate_mcid", "extra_duplicate_mcid_enabled", "duplicate_mcid", "check_duplicate_mcid",
       "Doppelte MCID auf einer Seite"},
      {"content_stream_syntax", "extra_content_stream_syntax_enabled", "content_stream_syntax",
       "check_content_stream_syntax", "Unausgeglichene Operator-Paare im Content-Stream"},
      {"form_color_without_cs", "extra_form_color_without_cs_enabled", "form_color_without_cs",
       "check_form_color_without_cs", "Form-XObject setzt Farbe ohne Farbraum"},
      {"mcid_reference_without_content", "extra_mcid_reference_without_content_enabled",
       "mcid_reference_without_content", "check_mcid_reference_without_content",
       "Strukturverweis ohne Inhalt (MCID nicht im Content-Stream)"},
  };
  return table;
}

std::vector<ExtraJob> enabled_extra_jobs(const std::optional<Json> &settings) {
  std::vector<ExtraJob> jobs;
  for (const ExtraJob &job : extra_runner_table()) {
    const bool on = !settings || !settings->is_object() || !settings->contains(job.settings_flag) ||
                    json_truthy((*settings)[job.settings_flag]);
    if (on) {
      jobs.push_back(job);
    }
  }
  return jobs;
}

SubprocessResult call_extra_job(const std::string &unit, const std::string &function,
                                const Json &args, double timeout, const Json &kwargs) {
  const WorkerSlots::Slot slot = background_worker_slots().acquire();
  return call_in_subprocess(unit, function, args, timeout, kwargs);
}

namespace {

// Section keys of the job keys, in section order; the two TOC target jobs share the last.
const std::vector<std::pair<std::string, std::string>> &extra_section_keys() {
  static const std::vector<std::pair<std::string, std::string>> keys = {
      {"intra_doc", "intra_document_destinations"},
      {"tagged_content_out_of_bounds", "tagged_content_out_of_bounds"},
      {"toci_without_link", "toci_without_link"},
      {"figure_placement", "figure_placement_attribute"},
      {"container_in_link", "container_in_link"},
      {"link_placement", "link_placement"},
      {"l_in_p", "l_in_p"},
      {"span_in_caption", "span_in_caption"},
      {"figure_with_substructure", "figure_with_substructure"},
      {"annotation_contents", "annotation_contents"},
      {"note_reference", "note_reference_linking"},
      {"duplicate_mcid", "duplicate_mcid"},
      {"content_stream_syntax", "content_stream_syntax"},
      {"form_color_without_cs", "form_color_without_cs"},
      {"mcid_reference_without_content", "mcid_reference_without_content"},
  };
  return keys;
}

std::string detail_text(const Json &value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_null()) {
    return "";
  }
  return value.dump();
}

Json new_section() { return {{"enabled", true}, {"available", true}, {"findings", Json::array()}}; }

void mark_failed(Json &section, const std::string &reason) {
  section["available"] = false;
  section["error"] = reason;
}

} // namespace

Json extra_display_finding(const Json &record) {
  Json page = json_member(record, "page");
  if (page.is_null()) {
    page = json_member(record, "page_1based");
  }
  std::string detail;
  for (const char *key : {"text_preview", "alt_text_excerpt", "structure_path", "context",
                          "dest_name", "problem_code", "visible_text"}) {
    detail = detail_text(json_member(record, key));
    if (!detail.empty()) {
      break;
    }
  }
  return {{"page", page}, {"detail", first_n_chars(detail, EXTRA_DETAIL_CHARS)}};
}

Json extra_sections_from_results(const std::vector<std::pair<std::string, Json>> &results,
                                 const std::map<std::string, std::string> &errors) {
  std::map<std::string, const Json *> by_key;
  for (const auto &[key, records] : results) {
    by_key[key] = &records;
  }
  Json sections = Json::object();
  for (const auto &[job_key, section_key] : extra_section_keys()) {
    const auto it = by_key.find(job_key);
    if (it == by_key.end()) {
      continue;
    }
    Json section = new_section();
    if (it->second->is_array()) {
      section["findings"] = *it->second;
    }
    if (const auto error = errors.find(job_key); error != errors.end()) {
      mark_failed(section, error->second);
    }
    sections[section_key] = std::move(section);
  }
  const auto whole_page = by_key.find("toci_link_target");
  const auto position = by_key.find("toci_destination_accuracy");
  if (whole_page != by_key.end() || position != by_key.end()) {
    Json section = new_section();
    const auto add = [&](const auto &it, const char *kind) {
      if (it == by_key.end() || !it->second->is_array()) {
        return;
      }
      for (Json record : *it->second) {
        if (!record.is_object()) {
          continue;
        }
        record["kind"] = kind;
        if (std::string(kind) == "wrong_position") {
          const Json &offset = json_member(record, "offset");
          const double value = offset.is_number() ? offset.get<double>() : 0.0;
          record["offset"] = value == 0.0 ? Json(nullptr) : Json(round_half_even_ll(value));
        }
        section["findings"].push_back(std::move(record));
      }
      if (const auto error = errors.find(it->first); error != errors.end()) {
        mark_failed(section, error->second);
      }
    };
    add(whole_page, "whole_page");
    add(position, "wrong_position");
    sections["toci_link_target"] = std::move(section);
  }
  return sections;
}

struct ExtraChecksRunner::Core {
  struct Entry {
    ExtraJob job;
    std::string status = "pending";
    Json findings = Json::array();
    std::optional<std::string> error;
  };
  struct State {
    bool complete = false;
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, Json>> results; // raw records per job key, as they end
    std::map<std::string, std::string> errors;         // why a job failed
  };

  ExtraJobCaller caller;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, State> states;
  std::set<std::string> merged;

  void finish_job(const std::string &check_id, size_t index,
                  std::optional<SubprocessResult> outcome, const std::string &runner_error) {
    std::lock_guard lock(mutex);
    State &state = states[check_id];
    Entry &entry = state.entries[index];
    if (!outcome) { // failed in the runner itself: no results, no section
      entry.status = "error";
      entry.error = runner_error;
      return;
    }
    Json records = Json::array();
    if (outcome->ok()) {
      entry.status = "done";
      if (outcome->result.is_array()) {
        records = std::move(outcome->result);
      }
    } else {
      entry.status = "error";
      entry.error = outcome->error.value_or("subprocess status=" + outcome->status);
      state.errors[entry.job.key] = *entry.error;
    }
    entry.findings = Json::array();
    for (const Json &record : records) {
      entry.findings.push_back(extra_display_finding(record));
    }
    state.results.emplace_back(entry.job.key, std::move(records));
  }

  void complete(const std::string &check_id) {
    {
      std::lock_guard lock(mutex);
      states[check_id].complete = true;
    }
    changed.notify_all();
  }
};

ExtraChecksRunner::ExtraChecksRunner(ExtraJobCaller caller) : core_(std::make_shared<Core>()) {
  core_->caller = std::move(caller);
}

ExtraChecksRunner::~ExtraChecksRunner() = default;

namespace {

// Every job of one check, at most EXTRA_CHECKS_PER_CHECK at a time; ends when all have ended.
void run_extra_jobs(const std::shared_ptr<ExtraChecksRunner::Core> &core,
                    const std::string &check_id, const std::string &pdf_path,
                    const std::vector<ExtraJob> &jobs);

} // namespace

void ExtraChecksRunner::start_extras(const std::string &check_id, const std::string &pdf_path,
                                     const std::optional<Json> &settings) {
  const std::vector<ExtraJob> jobs = enabled_extra_jobs(settings);
  {
    std::lock_guard lock(core_->mutex);
    if (core_->states.count(check_id)) {
      return;
    }
    Core::State state;
    state.complete = jobs.empty();
    for (const ExtraJob &job : jobs) {
      state.entries.push_back({job});
    }
    core_->states.emplace(check_id, std::move(state));
  }
  if (jobs.empty()) {
    core_->changed.notify_all();
    return;
  }
  start_background_thread(
      [core = core_, check_id, pdf_path, jobs] { run_extra_jobs(core, check_id, pdf_path, jobs); });
}

namespace {

void run_extra_jobs(const std::shared_ptr<ExtraChecksRunner::Core> &core,
                    const std::string &check_id, const std::string &pdf_path,
                    const std::vector<ExtraJob> &jobs) {
  try {
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i = next++; i < jobs.size(); i = next++) {
        const ExtraJob &job = jobs[i];
        try {
          const Json kwargs =
              job.key == "intra_doc" ? Json{{"with_text_context", true}} : Json::object();
          SubprocessResult outcome = core->caller(job.unit, job.function, Json::array({pdf_path}),
                                                  EXTRA_CHECK_TIMEOUT_S, kwargs);
          core->finish_job(check_id, i, std::move(outcome), "");
        } catch (const std::exception &e) {
          core->finish_job(check_id, i, std::nullopt, e.what());
        }
      }
    };
    const size_t threads = std::min(EXTRA_CHECKS_PER_CHECK, jobs.size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
      pool.emplace_back(work);
    }
    work();
    for (std::thread &thread : pool) {
      thread.join();
    }
  } catch (const std::exception &) {
    // a failure of the run itself: the jobs not ended stay as they are, the run completes
  }
  core->complete(check_id);
}

} // namespace

Json ExtraChecksRunner::get_extras(const std::string &check_id) const {
  std::lock_guard lock(core_->mutex);
  const auto it = core_->states.find(check_id);
  if (it == core_->states.end()) {
    return {{"started", false}, {"complete", false}, {"checks", Json::array()}};
  }
  Json checks = Json::array();
  size_t pending = 0;
  for (const Core::Entry &entry : it->second.entries) {
    pending += entry.status == "pending" ? 1 : 0;
    Json out = {{"key", entry.job.key},
                {"title", entry.job.title},
                {"status", entry.status},
                {"fail_count", entry.findings.size()},
                {"findings", entry.findings}};
    if (entry.error) {
      out["error"] = *entry.error;
    }
    checks.push_back(std::move(out));
  }
  return {{"started", true},
          {"complete", it->second.complete},
          {"pending", pending},
          {"checks", std::move(checks)}};
}

std::optional<Json>
ExtraChecksRunner::get_section_recommendations(const std::string &check_id) const {
  std::lock_guard lock(core_->mutex);
  const auto it = core_->states.find(check_id);
  if (it == core_->states.end() || !it->second.complete) {
    return std::nullopt;
  }
  return extra_sections_from_results(it->second.results, it->second.errors);
}

bool ExtraChecksRunner::merged(const std::string &check_id) const {
  std::lock_guard lock(core_->mutex);
  return core_->merged.count(check_id) > 0;
}

void ExtraChecksRunner::mark_merged(const std::string &check_id) {
  std::lock_guard lock(core_->mutex);
  core_->merged.insert(check_id);
}

void ExtraChecksRunner::forget_merged(const std::string &check_id) {
  std::lock_guard lock(core_->mutex);
  core_->merged.erase(check_id);
}

bool ExtraChecksRunner::wait_complete(const std::string &check_id,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, timeout, [&] {
    const auto it = core_->states.find(check_id);
    return it != core_->states.end() && it->second.complete;
  });
}

ExtraChecksRunner &extra_checks_runner() {
  static ExtraChecksRunner *runner = new ExtraChecksRunner(); // lives until the process ends
  return *runner;
}

} // namespace zelvora::services
