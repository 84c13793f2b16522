#pragma once
// Work handed off by request handlers (analysis runs after an upload). Each task runs in its
// own thread; the runner counts them so that shutdown can wait for them a little.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zelvora::services {

class BackgroundTasks {
public:
  // Runs `task` in a new thread. Exceptions escaping the task are swallowed: callers report
  // failures through their own records (progress "error").
  void submit(std::function<void()> task);

  // Waits until no task runs, at most `timeout`; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);

private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  size_t active_ = 0;
};

BackgroundTasks &background_tasks();

} // namespace zelvora::services
