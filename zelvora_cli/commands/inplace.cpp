/*
 * Runs one analysis in place for the CLI: the PDF is copied into a fresh CheckStore under a new
 * id, analysed while ProgressLine redraws a progress line from a background thread, then completed
 * by polling the follow-up work before the overview and findings view models are built and passed
 * to the caller. The store's files for the id are listed in g_live_files from before the copy
 * until Cleanup removes them, so remove_in_place_files can delete them when the program stops
 * mid-run. Failures of the copy and of the analysis reach the caller as InPlaceError.
 */
#include "inplace.hpp"

#include "services/analysis_run.hpp"
#include "services/background_tasks.hpp"
#include "services/deferred_work.hpp"
#include "services/progress_store.hpp"
#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "views/check_views.hpp"
#include "views/findings_view.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvora::cli {

namespace fs = std::filesystem;

namespace {

// How long the follow-up work may take before the views are built without it (its workers
// have their own, shorter limits).
constexpr auto FOLLOW_UP_LIMIT = std::chrono::minutes(20);

// A line on the terminal with the running phase, rewritten in place twice a second.
class ProgressLine {
public:
  ProgressLine(std::ostream &out, services::ProgressStore &progress, std::string check_id,
               bool enabled)
      : out_(out), progress_(progress), check_id_(std::move(check_id)) {
    // Without enabled no thread exists, and stop later only sets the flag.
    if (enabled) {
      thread_ = std::thread([this] { run(); });
    }
  }
  ~ProgressLine() { stop(); }

  // The flag is set under the mutex and then notified, so the thread wakes at once instead of
  // after its 500 ms wait; a second call, as from the destructor after an explicit stop, finds
  // nothing to join and writes nothing.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
      // Carriage return plus the ANSI erase-to-end-of-line sequence clears the last progress text,
      // and only when a thread did draw.
      out_ << "\r\033[K" << std::flush;
    }
  }

private:
  void run() {
    // The lock is held while drawing and released only inside wait_for, so stop's flag change is
    // seen at the next loop check.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (const auto record = progress_.get(check_id_)) {
        const Json &label = json_member(*record, "phase_label_de");
        const Json &percent = json_member(*record, "percent");
        // Missing or ill-typed fields fall back to "Analyse" and 0 %; while there is no record
        // yet, nothing is drawn.
        out_ << "\r\033[K" << (label.is_string() ? label.get<std::string>() : "Analyse") << " "
             << (percent.is_number() ? percent.get<long long>() : 0) << " %" << std::flush;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(500));
    }
  }

  std::ostream &out_;
  services::ProgressStore &progress_;
  std::string check_id_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Waits for the extra checks to be merged into the cached report and for the full tree text,
// as the interface's views do once their background work is done.
void complete_follow_up_work(services::CheckStore &store, const std::string &check_id) {
  const auto start = std::chrono::steady_clock::now();
  // Polls every 20 ms for at most FOLLOW_UP_LIMIT; it stops early when the extras report complete,
  // or when after 3 seconds they have still not started.
  while (std::chrono::steady_clock::now() - start < FOLLOW_UP_LIMIT) {
    const Json answer = services::extras_poll(store, check_id);
    if (json_truthy(json_member(answer, "complete"))) {
      break;
    }
    // Work that does not start at all (nothing to run, or no worker) is not waited for.
    if (!json_truthy(json_member(answer, "started")) &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Runs after the loop whatever ended it, the time limit included.
  services::ensure_structure_text_filled(store, check_id);
}

// The files of the analyses in place that are running, for removal when the program is stopped.
std::mutex g_live_mutex;
std::vector<fs::path> g_live_files;

// The three store paths of a check; registration and removal both use this list, so they stay in
// step.
std::vector<fs::path> check_files(services::CheckStore &store, const std::string &check_id) {
  return {store._pdf_path(check_id), store._report_path(check_id),
          store._verapdf_xml_path(check_id)};
}

void remove_check_files(services::CheckStore &store, const std::string &check_id) {
  std::error_code ec;
  const std::vector<fs::path> files = check_files(store, check_id);
  for (const fs::path &path : files) {
    // Removal errors, such as for a file that was never written, are absorbed by ec.
    fs::remove(path, ec);
  }
  std::lock_guard lock(g_live_mutex);
  // Only this check's entries leave the live list, so other running analyses stay registered.
  std::erase_if(g_live_files, [&](const fs::path &path) {
    return std::find(files.begin(), files.end(), path) != files.end();
  });
}

} // namespace

std::string resolve_check_profile(const std::string &requested) {
  if (!requested.empty()) {
    return requested;
  }
  // Unreadable settings, or any exception from loading them, also end in "basic".
  try {
    const Json settings = services::load_settings();
    const Json &profile = json_member(settings, "active_profile");
    // A stored profile other than these two is ignored; requested itself is returned without any
    // check.
    if (profile == "basic" || profile == "strict") {
      return profile.get<std::string>();
    }
  } catch (const std::exception &) {
  }
  return "basic";
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void remove_in_place_files() {
  // Errors are ignored per file, and the list is emptied even when some removals failed.
  std::lock_guard lock(g_live_mutex);
  std::error_code ec;
  for (const fs::path &path : g_live_files) {
    fs::remove(path, ec);
  }
  g_live_files.clear();
}

int with_analysis_in_place(const std::string &pdf_path, const std::string &profile,
                           std::ostream &progress, bool show_progress,
                           const std::function<int(InPlaceAnalysis &)> &use) {
  services::ProgressStore progress_store;
  services::CheckStore store({}, progress_store, services::background_tasks(),
                             services::_analyze_pdf);
  store._ensure_dir();
  const std::string check_id = services::new_cli_check_id();
  // Declared after check_id so it is destroyed first; its destructor removes the files on every
  // exit, after use returns or when an exception leaves.
  struct Cleanup {
    services::CheckStore &store;
    const std::string &id;
    ~Cleanup() { remove_check_files(store, id); }
  } cleanup{store, check_id};
  {
    // Registered before the copy, so a partly copied file is also removed on stop.
    std::lock_guard lock(g_live_mutex);
    for (const fs::path &path : check_files(store, check_id)) {
      g_live_files.push_back(path);
    }
  }

  std::error_code ec;
  fs::copy_file(pdf_path, store._pdf_path(check_id), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // missing_file tells whether the source path is gone, not why the copy failed.
    throw InPlaceError(ec.message(), !fs::exists(pdf_path));
  }
  progress_store.start(check_id);
  try {
    // If the analysis throws, the line's destructor stops its thread while the exception unwinds.
    ProgressLine line(progress, progress_store, check_id, show_progress);
    services::_analyze_pdf(store, check_id, fs::path(pdf_path).filename().string(), profile);
    complete_follow_up_work(store, check_id);
    line.stop();
  } catch (const services::ServiceError &e) {
    // A service status of 404 is reported as a missing file.
    throw InPlaceError(e.what(), e.status() == 404);
  } catch (const std::exception &e) {
    throw InPlaceError(e.what(), false);
  }
  // The view models start empty and are filled from the cached report with German texts.
  InPlaceAnalysis analysis{store, check_id, store._load_cached(check_id), {}, {}};
  const services::ChecksText texts("de");
  analysis.overview = services::_build_overview(analysis.cached, store, texts);
  analysis.findings = services::_build_findings(analysis.cached, store, texts);
  // use runs while the files still exist; they are removed when Cleanup goes out of scope
  // afterwards.
  return use(analysis);
}

} // namespace zelvora::cli
