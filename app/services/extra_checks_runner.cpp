#include "extra_checks_runner.hpp"

#include "util/process.hpp"

#include "services/background_threads.hpp"
#include "services/worker_slots.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zelvora::services {

const std::vector<ExtraJob> &extra_runner_table() {
  static const std::vector<ExtraJob> table = {
      {"intra_doc", "extra_intra_doc_destinations_enabled",
       "Interne Sprungziele auf Strukturelement", false},
      {"toci_link_target", "extra_toci_link_target_enabled",
       "TOC-Sprungziel zeigt auf die Seite statt die Überschrift (/Fit)", false},
      {"toci_destination_accuracy", "extra_toci_link_target_enabled",
       "TOC-Sprungziel zielt neben die Überschrift (/XYZ)", false},
      {"tagged_content_out_of_bounds", "extra_tagged_content_out_of_bounds_enabled",
       "Getaggte Inhalte außerhalb der Seitenbegrenzung", false},
      {"toci_without_link", "extra_toci_without_link_enabled", "TOCI ohne Link im Subtree", false},
      {"figure_placement", "extra_figure_placement_enabled",
       "Figure-/Note-/Reference-Platzierung (/Placement)", false},
      {"container_in_link", "extra_container_in_link_enabled",
       "Container (Sect/Div) als Kind eines Links", false},
      {"link_placement", "extra_link_placement_enabled", "Link als direktes Kind eines Containers",
       false},
      {"l_in_p", "extra_l_in_p_enabled", "Liste/Tabelle direkt in einem Absatz", false},
      {"span_in_caption", "extra_span_in_caption_enabled", "Span direkt in einer Bildunterschrift",
       false},
      {"figure_with_substructure", "extra_figure_with_substructure_enabled",
       "Figure mit Unter-Strukturelementen", false},
      {"annotation_contents", "extra_annotation_contents_check_enabled",
       "Annotation-/Contents-Eintrag nur Leerzeichen", false},
      {"note_reference", "extra_note_reference_linking_enabled", "Note ohne referenzierenden Link",
       false},
      {"duplicate_mcid", "extra_duplicate_mcid_enabled", "Doppelte MCID auf einer Seite", true},
      {"content_stream_syntax", "extra_content_stream_syntax_enabled",
       "Unausgeglichene Operator-Paare im Content-Stream", true},
      {"form_color_without_cs", "extra_form_color_without_cs_enabled",
       "Form-XObject setzt Farbe ohne Farbraum", true},
      {"mcid_reference_without_content", "extra_mcid_reference_without_content_enabled",
       "Strukturverweis ohne Inhalt (MCID nicht im Content-Stream)", true},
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

StreamedSubprocessResult call_extra_jobs(const Json &args, double timeout, const Json &kwargs) {
  const WorkerSlots::Slot slot = background_worker_slots().acquire();
  return call_streaming_in_subprocess("extra_checks", "run_extra_checks", args, timeout, kwargs);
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

  // A job's end: its records, or why it failed (`in_worker` false: it failed in the runner
  // itself, which leaves no results and no section).
  void finish_job(const std::string &check_id, size_t index, Json records,
                  const std::optional<std::string> &error, bool in_worker = true) {
    std::lock_guard lock(mutex);
    State &state = states[check_id];
    Entry &entry = state.entries[index];
    if (entry.status != "pending") {
      return;
    }
    entry.status = error ? "error" : "done";
    entry.error = error;
    if (!in_worker) {
      return;
    }
    if (!records.is_array() || error) {
      records = Json::array();
    }
    if (error) {
      state.errors[entry.job.key] = *error;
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

// Every job of one check; ends when all have ended.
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

// One batch of jobs (indexes into `jobs`) in workers: a fresh worker takes over the jobs after
// one that crashed or ran out of time, which alone is marked failed.
void run_extra_batch(ExtraChecksRunner::Core &core, const std::string &check_id,
                     const std::string &pdf_path, const std::vector<ExtraJob> &jobs,
                     std::vector<size_t> remaining) {
  while (!remaining.empty()) {
    Json keys = Json::array();
    for (const size_t i : remaining) {
      keys.push_back(jobs[i].key);
    }
    const auto index_of = [&](const Json &key) -> std::optional<size_t> {
      for (const size_t i : remaining) {
        if (key == jobs[i].key) {
          return i;
        }
      }
      return std::nullopt;
    };
    StreamedSubprocessResult run;
    try {
      run = core.caller(Json::array({pdf_path}), EXTRA_CHECK_TIMEOUT_S,
                        {{"checks", keys}, {"with_text_context", true}});
    } catch (const std::exception &e) {
      if (shutdown_started()) {
        return;
      }
      for (const size_t i : remaining) {
        core.finish_job(check_id, i, nullptr, std::string(e.what()), false);
      }
      return;
    }
    // A stopping service killed the worker: its jobs have no result and stay unfinished, as
    // they are after a restart, rather than reading as failed checks.
    if (!run.outcome.ok() && shutdown_started()) {
      return;
    }
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t running = kNone; // the job the worker had started and not ended
    std::set<size_t> ended;
    for (Json &record : run.records) {
      const auto index = index_of(json_member(record, "check"));
      if (!index) {
        continue;
      }
      if (json_member(record, "kind") == "start") {
        running = *index;
        continue;
      }
      const Json &error = json_member(record, "error");
      core.finish_job(check_id, *index, std::move(record["findings"]),
                      error.is_string() ? std::optional(error.get<std::string>()) : std::nullopt);
      ended.insert(*index);
      running = kNone;
    }
    std::vector<size_t> rest;
    for (const size_t i : remaining) {
      if (!ended.count(i)) {
        rest.push_back(i);
      }
    }
    if (run.outcome.ok() || rest.empty()) {
      for (const size_t i : rest) { // the worker ended without their results
        core.finish_job(check_id, i, nullptr, std::string("Worker ohne Ergebnis"));
      }
      return;
    }
    const std::string reason =
        run.outcome.error.value_or("subprocess status=" + run.outcome.status);
    if (running == kNone) { // the worker failed outside any job: a fresh one would fare no better
      for (const size_t i : rest) {
        core.finish_job(check_id, i, nullptr, reason);
      }
      return;
    }
    core.finish_job(check_id, running, nullptr, reason);
    rest.erase(std::remove(rest.begin(), rest.end(), running), rest.end());
    remaining = std::move(rest);
  }
}

void run_extra_jobs(const std::shared_ptr<ExtraChecksRunner::Core> &core,
                    const std::string &check_id, const std::string &pdf_path,
                    const std::vector<ExtraJob> &jobs) {
  try {
    // The jobs of the tokenising pass in one worker, the others beside them in another.
    std::vector<size_t> tokenised, others;
    for (size_t i = 0; i < jobs.size(); ++i) {
      (jobs[i].tokenised ? tokenised : others).push_back(i);
    }
    std::vector<std::thread> batches;
    for (auto *batch : {&tokenised, &others}) {
      if (!batch->empty()) {
        batches.emplace_back(
            [&, batch] { run_extra_batch(*core, check_id, pdf_path, jobs, *batch); });
      }
    }
    for (std::thread &thread : batches) {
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
