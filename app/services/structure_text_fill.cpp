/*
 * Runs the unbudgeted tag-tree extraction for each check on a background thread and tracks it per
 * check id in a Core that the threads share. start_fill registers the id under the mutex and then
 * launches the thread. The thread calls the job caller, hands a good object result to the merge
 * callback and reports through finish, which wakes waiters on the condition variable.
 * ensure_filled waits on that signal. forget_finished erases a finished entry, or marks a running
 * one stale so that finish drops it.
 */
#include "structure_text_fill.hpp"

#include "services/background_threads.hpp"
#include "services/worker_slots.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zelvora::services {

SubprocessResult call_structure_section_job(const std::string &pdf_path, int max_depth,
                                            int max_nodes, double timeout) {
  // The slot object lives until the return, so it covers the whole subprocess call; a null
  // text_budget_s asks for extraction without a text budget.
  const WorkerSlots::Slot slot = background_worker_slots().acquire(true);
  return call_in_subprocess(
      "structure_text_fill", "extract_structure_section", Json::array({pdf_path}), timeout,
      {{"max_depth", max_depth}, {"max_nodes", max_nodes}, {"text_budget_s", nullptr}});
}

struct StructureTextFill::Core {
  struct State {
    bool complete = false;
    bool stale = false; // a new report came while it ran: forgotten when it ends
    std::optional<std::string> error;
  };
  StructureJobCaller caller;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, State> states;

  Json status_locked(const std::string &check_id) const {
    const auto it = states.find(check_id);
    if (it == states.end()) {
      // An unknown id answers as never started, which is also how a forgotten fill looks.
      return {{"started", false}, {"complete", false}, {"error", nullptr}};
    }
    return {{"started", true},
            {"complete", it->second.complete},
            {"error", it->second.error ? Json(*it->second.error) : Json(nullptr)}};
  }

  void finish(const std::string &check_id, std::optional<std::string> error) {
    {
      std::lock_guard lock(mutex);
      const auto it = states.find(check_id);
      // A fill marked stale by forget_finished is erased instead of recorded, so a later
      // start_fill may begin anew; its merge has already run.
      if (it != states.end() && it->second.stale) {
        states.erase(it);
      } else {
        State &state = states[check_id];
        state.complete = true;
        state.error = std::move(error);
      }
    }
    // Waiters are woken after the lock is released and recheck their predicate themselves.
    changed.notify_all();
  }
};

StructureTextFill::StructureTextFill(StructureJobCaller caller) : core_(std::make_shared<Core>()) {
  core_->caller = std::move(caller);
}

Json StructureTextFill::start_fill(const std::string &check_id, const std::string &pdf_path,
                                   StructureSectionMerge merge_section, int max_depth,
                                   int max_nodes) {
  {
    std::lock_guard lock(core_->mutex);
    // A second call for a running or finished id starts nothing and only reports the state.
    if (core_->states.count(check_id)) {
      return core_->status_locked(check_id);
    }
    core_->states.emplace(check_id, Core::State{});
  }
  start_background_thread(
      [core = core_, check_id, pdf_path, merge = std::move(merge_section), max_depth, max_nodes] {
        std::optional<std::string> error;
        try {
          const SubprocessResult outcome =
              core->caller(pdf_path, max_depth, max_nodes, STRUCTURE_TEXT_TIMEOUT_S);
          // Only an ok status with an object value counts, and the merge is optional. Otherwise
          // the outcome's error is used; an ok status with a non-object value and no error gives
          // "subprocess status=ok".
          if (outcome.ok() && outcome.result.is_object()) {
            if (merge) {
              merge(check_id, outcome.result);
            }
          } else {
            error = outcome.error.value_or("subprocess status=" + outcome.status);
          }
        } catch (const std::exception &e) {
          error = e.what();
        }
        core->finish(check_id, std::move(error));
      });
  // The state is read anew, because a fast thread may already have completed it.
  std::lock_guard lock(core_->mutex);
  return core_->status_locked(check_id);
}

Json StructureTextFill::ensure_filled(const std::string &check_id, const std::string &pdf_path,
                                      StructureSectionMerge merge_section,
                                      std::chrono::milliseconds max_wait, int max_depth,
                                      int max_nodes) {
  start_fill(check_id, pdf_path, std::move(merge_section), max_depth, max_nodes);
  std::unique_lock lock(core_->mutex);
  // Waiting stops when the fill completes, when its entry is gone because a stale fill ended, or
  // when max_wait passes; in the last case the answer still says incomplete.
  core_->changed.wait_for(lock, max_wait, [&] {
    const auto it = core_->states.find(check_id);
    return it == core_->states.end() || it->second.complete;
  });
  return core_->status_locked(check_id);
}

Json StructureTextFill::get_status(const std::string &check_id) const {
  std::lock_guard lock(core_->mutex);
  return core_->status_locked(check_id);
}

void StructureTextFill::forget_finished(const std::string &check_id) {
  std::lock_guard lock(core_->mutex);
  const auto it = core_->states.find(check_id);
  if (it == core_->states.end()) {
    return;
  }
  // Only a completed entry is erased; a running one is flagged so that finish erases it, keeping
  // start_fill from launching a second thread meanwhile.
  if (it->second.complete) {
    core_->states.erase(it);
  } else {
    it->second.stale = true;
  }
}

StructureTextFill &structure_text_fill() {
  static StructureTextFill *fill = new StructureTextFill(); // lives until the process ends
  return *fill;
}

} // namespace zelvora::services
