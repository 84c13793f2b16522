#pragma once
// The machine's share for background PDF work (extra checks, the full tree text): at most
// `capacity` such workers at a time across all checks, one per processor core (1 to 4), and
// none starts while an analysis runs, so that first reports stay quick. Waiting work that a
// user waits for (the tree text of an export) goes before the extra checks.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zelvora::services {

class WorkerSlots {
public:
  explicit WorkerSlots(size_t capacity);

  // Held while one background worker runs; released when destroyed.
  class Slot {
  public:
    explicit Slot(WorkerSlots *owner) : owner_(owner) {}
    Slot(Slot &&other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
    Slot &operator=(Slot &&) = delete;
    ~Slot();

  private:
    WorkerSlots *owner_;
  };

  // Waits until a slot is free and no analysis runs (`urgent` waiters go first). Throws once
  // the slots are closed.
  Slot acquire(bool urgent = false);

  // The process ends: waiting and later work is refused.
  void close();

  // An analysis run holds back new background workers while it runs.
  void analysis_started();
  void analysis_finished();

  size_t capacity() const;
  void set_capacity(size_t capacity); // at least 1
  size_t running() const;

private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t capacity_;
  size_t running_ = 0;
  size_t analyses_ = 0;
  size_t urgent_waiting_ = 0;
  bool closed_ = false;
};

// One slot per processor core, at least 1 and at most 4.
size_t default_background_workers();

// The process-wide slots.
WorkerSlots &background_worker_slots();

// Marks an analysis as running for its lifetime.
class AnalysisRunning {
public:
  AnalysisRunning() { background_worker_slots().analysis_started(); }
  ~AnalysisRunning() { background_worker_slots().analysis_finished(); }
  AnalysisRunning(const AnalysisRunning &) = delete;
  AnalysisRunning &operator=(const AnalysisRunning &) = delete;
};

} // namespace zelvora::services
