/*
 * Runs each submitted task on its own detached thread and counts running tasks under one mutex, so
 * that wait_idle can block until the count falls to zero.
 */
#include "background_tasks.hpp"

#include <thread>

namespace zelvora::services {

void BackgroundTasks::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread starts, so a wait_idle call made right after submit already sees
    // the task.
    ++active_;
  }
  std::thread([this, task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    if (--active_ == 0) {
      idle_.notify_all();
    }
  }).detach();
}

bool BackgroundTasks::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return active_ == 0; });
}

BackgroundTasks &background_tasks() {
  static BackgroundTasks tasks;
  return tasks;
}

} // namespace zelvora::services
