/*
 * Starts background work on threads kept in a function-local singleton list. Each new start joins
 * and drops the threads whose work has returned. At destruction, waiting worker slots are closed,
 * live process groups are killed, and every remaining thread is joined.
 */
#include "background_threads.hpp"

#include "services/worker_slots.hpp"
#include "util/process.hpp"

#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvora::services {

namespace {

class BackgroundThreads {
public:
  // Constructed at first use, so destroyed before the process-wide objects the threads use.
  ~BackgroundThreads() {
    // The list is moved out under the lock, so the joins below run without holding the mutex.
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    background_worker_slots().close();
    kill_live_process_groups();
    for (Entry &entry : all) {
      if (entry.thread.joinable()) {
        entry.thread.join();
      }
    }
  }

  void start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    reap_locked();
    threads_.emplace_back();
    Entry &entry = threads_.back();
    entry.done = std::make_shared<std::atomic<bool>>(false);
    // The done flag is shared between the list entry and the thread, so the thread can mark itself
    // finished while its entry stays in the list.
    entry.thread = std::thread([work = std::move(work), done = entry.done] {
      try {
        work();
      } catch (...) {
      }
      *done = true;
    });
  }

private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Joins only threads whose work has returned, so a start never waits on running work; such a
  // join waits at most for the lambda's last step.
  void reap_locked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::list<Entry> threads_;
};

BackgroundThreads &background_threads() {
  static BackgroundThreads threads;
  return threads;
}

} // namespace

void start_background_thread(std::function<void()> work) {
  background_threads().start(std::move(work));
}

} // namespace zelvora::services
