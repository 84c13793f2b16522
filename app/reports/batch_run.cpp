/*
 * Runs a batch of uploaded PDFs and keeps the progress record that readers poll. run_batch builds
 * a BrRun, which takes the inputs in order: it moves each spool file into the check store under a
 * fresh check id, analyses it, writes the status report (and a level report when one applies) into
 * the output folder, removes the check's store files and copies the result into the BatchStore
 * under its lock. After the loop the overview files are written. BrCleanup's destructor then
 * removes leftover spool and check files, and only after that does run_batch mark the record
 * "done".
 */
#include "batch_run.hpp"

#include "reports/export_names.hpp"
#include "reports/level_reports.hpp"
#include "reports/status_report.hpp"
#include "reports/status_report_data.hpp"
#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "util/files.hpp"
#include "util/time.hpp"
#include "views/check_views.hpp"
#include "views/findings_view.hpp"

#include <set>

namespace zelvora::services {
namespace fs = std::filesystem;

namespace {

// Separates a report name's stem from its generated suffix; br_free_number and batch_numbered_name
// both split names here.
constexpr std::string_view kBrMarker = "__zelvora-";

// Turns an empty optional into JSON null rather than leaving the member out, so every record has
// the same keys.
Json br_optional(const std::optional<std::string> &value) {
  return value ? Json(*value) : Json(nullptr);
}

// A ServiceError carries its message in detail(): a string detail is used as it is, any other JSON
// is dumped as text; other exceptions give what().
std::string br_error_text(const std::exception &e) {
  if (const auto *service = dynamic_cast<const ServiceError *>(&e)) {
    const Json &detail = service->detail();
    return detail.is_string() ? detail.get<std::string>() : dump_json(detail);
  }
  return e.what();
}

// What the overview view says of one analysed file.
struct BrResult {
  bool conform = false;
  std::optional<int> best_level;    // 2 or 3: the level report written
  std::optional<int> highest_level; // null when not conform
};

// Derives both levels from the same overview view that the single-file view shows.
// std::map::operator[] inserts false for a level the view does not list, so a missing level counts
// as not reached. best_level prefers 2 over 3. highest_level is only set for a conform file: it is
// the first of 1, 2, 3 that was reached, and 4 when none was. For example, conform with only 3
// reached gives highest 3 and best 3. Conform with 1 and 2 reached gives highest 1 and best 2.
BrResult br_result(const Json &report, const CheckStore &store, const std::string &language) {
  const OverviewViewModel view = _build_overview(report, store, ChecksText(language));
  BrResult result;
  result.conform = view.pdfua_status == "conform";
  std::map<int, bool> reached;
  for (const QualityLevel &level : view.quality_levels) {
    reached[level.level] = level.status == "reached";
  }
  if (reached[2]) {
    result.best_level = 2;
  } else if (reached[3]) {
    result.best_level = 3;
  }
  if (result.conform) {
    result.highest_level = 4;
    for (const int level : {1, 2, 3}) {
      if (reached[level]) {
        result.highest_level = level;
        break;
      }
    }
  }
  return result;
}

// The smallest n whose numbered stem no other file of the batch uses yet.
int br_free_number(std::set<std::string> &taken, const std::string &name) {
  // When the name has no marker, find returns npos and the whole name is the stem. For example,
  // two files named "bericht__zelvora-…" get 1 (stem "bericht") and then 2 (stem "bericht-2").
  const std::string stem = name.substr(0, name.find(kBrMarker));
  int n = 1;
  while (taken.contains(n == 1 ? stem : stem + "-" + std::to_string(n))) {
    ++n;
  }
  taken.insert(n == 1 ? stem : stem + "-" + std::to_string(n));
  return n;
}

// Failures are ignored on purpose: in the cleanup paths a file that is already gone, such as a
// spool that was renamed away, is not an error.
void br_remove(const fs::path &path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Whatever happens to the run, nothing of its checks stays in the store.
class BrCleanup {
public:
  BrCleanup(CheckStore &store, const BatchJob &job) : store_(store), job_(job) {}
  BrCleanup(const BrCleanup &) = delete;
  BrCleanup &operator=(const BrCleanup &) = delete;
  // Runs when BrRun leaves scope in run_batch, including after an exception. Spools still present
  // are those whose rename never happened. A failing check removal must not escape a destructor,
  // so it is swallowed.
  ~BrCleanup() {
    for (const BatchInput &input : job_.files) {
      br_remove(input.spool);
    }
    for (const std::string &check_id : check_ids_) {
      try {
        remove_check_files(store_, check_id);
      } catch (const std::exception &) {
      }
    }
  }
  // Called before the spool is renamed, so a check whose files appear later is still covered.
  void add(const std::string &check_id) { check_ids_.push_back(check_id); }

private:
  CheckStore &store_;
  const BatchJob &job_;
  std::vector<std::string> check_ids_;
};

class BrRun {
public:
  BrRun(CheckStore &store, BatchStore &batches, const BatchJob &job, std::string language)
      : store_(store), batches_(batches), job_(job), language_(std::move(language)),
        cleanup_(store, job) {}

  void run() {
    // A failure here is not fatal to the batch: it resurfaces per file when the rename or the
    // analysis touches the store.
    try {
      store_._ensure_dir();
    } catch (const std::exception &) {
      // Each file then fails on its own with the store's error.
    }
    for (size_t i = 0; i < job_.files.size(); ++i) {
      BatchFileRecord record = process(i);
      // The row is copied before the record is moved into the store below. Swapping these two
      // lines would give the overview moved-from values.
      rows_.push_back(row_of(record));
      // Assumes the record was created with one file entry per input in the same order, so that
      // index i names this input.
      batches_.update(job_.batch_id, [&](BatchRecord &batch) {
        batch.files[i] = std::move(record);
        ++batch.processed;
      });
    }
    write_overviews();
  }

  const std::vector<std::string> &overview_files() const { return overview_files_; }

private:
  BatchFileRecord process(size_t index) {
    const BatchInput &input = job_.files[index];
    batches_.update(job_.batch_id,
                    [&](BatchRecord &batch) { batch.files[index].status = "running"; });
    BatchFileRecord record;
    record.name = input.name;
    const std::string check_id = new_check_id();
    cleanup_.add(check_id);
    try {
      fs::rename(input.spool, store_._pdf_path(check_id));
    } catch (const std::exception &e) {
      // Nothing else of this check is in the store yet; BrCleanup still removes the spool if it
      // stayed.
      return failed(std::move(record), br_error_text(e));
    }
    Json report;
    try {
      report = store_.analyze(check_id, input.name);
    } catch (const std::exception &e) {
      // Removes the check's files right away, so that a batch of up to fifteen analyses does not
      // pile up in the store.
      remove_check_files(store_, check_id);
      return failed(std::move(record), br_error_text(e));
    }
    try {
      write_reports(record, check_id, report);
    } catch (const std::exception &e) {
      // A status report that could not be written makes the whole file an error. Any level report
      // name was not set yet, because that happens only after the status report.
      record = failed(std::move(record), br_error_text(e));
    }
    remove_check_files(store_, check_id);
    return record;
  }

  void write_reports(BatchFileRecord &record, const std::string &check_id, const Json &report) {
    const BrResult result = br_result(report, store_, language_);
    const StatusReportArgs args =
        _resolve_report_args(report, store_, check_id, "pdfua", language_);
    const std::string bytes = build_status_report_pdf(args);
    const std::string status_name =
        zelvora_export_filename(record.name, "pdfua", "pdf", std::nullopt, language_);
    // The number is taken from the status report name and reused for the level report, so both
    // reports of one input carry the same "-n".
    const int n = br_free_number(taken_stems_, status_name);
    const std::string written = batch_numbered_name(status_name, n);
    write_file_atomic(job_.output_dir / written, bytes);

    // The result fields are set only after the status report file exists; an earlier throw leaves
    // them empty for failed().
    record.status = "done";
    record.pdfua_conform = result.conform;
    record.highest_level = result.highest_level;
    record.pdfua_bericht_file = written;
    // With neither level 2 nor level 3 reached, no level report is written and stufe_file stays
    // empty.
    if (!result.best_level) {
      return;
    }
    // A level report that fails only means that none is written.
    try {
      const LevelReportFile level =
          level_report_for_check(store_, check_id, *result.best_level, language_);
      const std::string level_name = batch_numbered_name(
          zelvora_export_filename(record.name, "stufe" + std::to_string(*result.best_level), "pdf",
                                  std::nullopt, language_),
          n);
      write_file_atomic(job_.output_dir / level_name, level.bytes);
      record.stufe_file = level_name;
    } catch (const std::exception &) {
    }
  }

  // Clears every result field, so an error record never names a report or a level, even one set
  // before the failure.
  static BatchFileRecord failed(BatchFileRecord record, const std::string &error) {
    record.status = "error";
    record.highest_level.reset();
    record.pdfua_conform.reset();
    record.pdfua_bericht_file.reset();
    record.stufe_file.reset();
    record.error = error;
    return record;
  }

  static BatchResultRow row_of(const BatchFileRecord &record) {
    BatchResultRow row;
    row.name = record.name;
    row.status = record.status;
    row.highest_level = record.highest_level;
    // A record without a result (an error) shows as not conform in the overview.
    row.pdfua_conform = record.pdfua_conform.value_or(false);
    row.pdfua_bericht_file = record.pdfua_bericht_file;
    row.stufe_file = record.stufe_file;
    row.error = record.error;
    return row;
  }

  // created defaults to now and tool_version stays empty. Only formats whose file was written are
  // listed in overview_files_, so the record never names a missing file.
  void write_overviews() {
    BatchOverview overview;
    overview.batch_id = job_.batch_id;
    overview.language = language_;
    overview.rows = rows_;
    for (const std::string &format : batch_overview_formats()) {
      // An overview file that fails is left out without a message.
      try {
        const std::string name = batch_overview_filename(overview, format);
        write_file_atomic(job_.output_dir / name, build_batch_overview(overview, format));
        overview_files_.push_back(name);
      } catch (const std::exception &) {
      }
    }
  }

  CheckStore &store_;
  BatchStore &batches_;
  const BatchJob &job_;
  std::string language_;
  BrCleanup cleanup_;
  std::set<std::string> taken_stems_;
  std::vector<BatchResultRow> rows_;
  std::vector<std::string> overview_files_;
};

} // namespace

// Every optional member becomes null when empty; the keys are always present.
Json BatchFileRecord::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["status"] = status;
  j["highest_level"] = highest_level ? Json(*highest_level) : Json(nullptr);
  j["pdfua_conform"] = pdfua_conform ? Json(*pdfua_conform) : Json(nullptr);
  j["pdfua_bericht_file"] = br_optional(pdfua_bericht_file);
  j["stufe_file"] = br_optional(stufe_file);
  j["error"] = br_optional(error);
  return j;
}

// files keeps the order of creation, which is the order of the job's inputs.
Json BatchRecord::to_json() const {
  Json j = Json::object();
  j["status"] = status;
  j["processed"] = processed;
  j["total"] = total;
  j["started_at"] = started_at;
  j["finished_at"] = br_optional(finished_at);
  j["output_dir"] = br_optional(output_dir);
  j["overview_files"] = overview_files;
  Json list = Json::array();
  for (const BatchFileRecord &file : files) {
    list.push_back(file.to_json());
  }
  j["files"] = std::move(list);
  return j;
}

// The record is built before the lock is taken; only the id choice and the insert need it. New ids
// are drawn until one is unused, so a duplicate never replaces a running batch.
std::string BatchStore::create(const std::vector<std::string> &file_names) {
  BatchRecord record;
  record.total = static_cast<int>(file_names.size());
  record.started_at = local_iso_now_no_zone();
  for (const std::string &name : file_names) {
    BatchFileRecord file;
    file.name = name;
    record.files.push_back(std::move(file));
  }
  std::lock_guard lock(mutex_);
  std::string id = new_check_id();
  while (batches_.contains(id)) {
    id = new_check_id();
  }
  batches_.emplace(id, std::move(record));
  return id;
}

// Serialises under the lock, so a reader gets a consistent snapshot while the run updates the
// record.
std::optional<Json> BatchStore::progress(const std::string &batch_id) const {
  std::lock_guard lock(mutex_);
  const auto found = batches_.find(batch_id);
  if (found == batches_.end()) {
    return std::nullopt;
  }
  return found->second.to_json();
}

// `change` runs while the lock is held, so it must not call back into this store: std::mutex is
// not recursive.
void BatchStore::update(const std::string &batch_id,
                        const std::function<void(BatchRecord &)> &change) {
  std::lock_guard lock(mutex_);
  const auto found = batches_.find(batch_id);
  if (found != batches_.end()) {
    change(found->second);
  }
}

// A function-local static: it is built once on first use, and that initialisation is thread-safe
// in C++11 and later.
BatchStore &batch_store() {
  static BatchStore store;
  return store;
}

// For example, "a__zelvora-pdfua.pdf" with n 3 becomes "a-3__zelvora-pdfua.pdf", and a name
// without the marker gets "-3" at its end.
std::string batch_numbered_name(const std::string &name, int n) {
  if (n <= 1) {
    return name;
  }
  const size_t at = name.find(kBrMarker);
  const std::string number = "-" + std::to_string(n);
  if (at == std::string::npos) {
    return name + number;
  }
  return name.substr(0, at) + number + name.substr(at);
}

void remove_check_files(CheckStore &store, const std::string &check_id) {
  // An empty id would make starts_with match every file in the folder, so it removes nothing
  // instead.
  if (check_id.empty()) {
    return;
  }
  // Under the report lock: background work that merges into the cached report finds it either
  // still there (and the removal follows) or gone, and never writes it back afterwards.
  std::lock_guard lock(store.report_write_lock());
  std::error_code ec;
  // Paths are gathered first and removed after the loop, so the directory is not changed while it
  // is being iterated. An iteration error ends the scan quietly, and only the paths found up to
  // then are removed.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(store.dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(check_id)) {
      doomed.push_back(it->path());
    }
  }
  for (const fs::path &path : doomed) {
    br_remove(path);
  }
}

void run_batch(CheckStore &store, BatchStore &batches, const BatchJob &job) {
  // An empty setting falls back to German, the same default as BatchOverview::language.
  std::string language = settings_language();
  if (language.empty()) {
    language = "de";
  }
  std::vector<std::string> overview_files;
  {
    BrRun run(store, batches, job, language);
    try {
      run.run();
    } catch (const std::exception &) {
      // The record is finished below with what was done so far.
    }
    // Copied out before the block ends, because run is destroyed at the closing brace.
    overview_files = run.overview_files();
  } // the run's files leave the store here, before the record says "done"
  batches.update(job.batch_id, [&](BatchRecord &batch) {
    batch.status = "done";
    batch.finished_at = local_iso_now_no_zone();
    // The folder is recorded as the client sent it, not in the canonical form used for writing.
    batch.output_dir = job.output_dir_as_sent;
    batch.overview_files = overview_files;
  });
}

} // namespace zelvora::services
