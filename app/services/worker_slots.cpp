/*
 * Implements the slot gate with one mutex and one condition variable. acquire waits on a predicate
 * over the counters. Every change that can let a waiter through (release, close, analysis end, new
 * capacity) notifies all waiters so they recheck.
 */
#include "worker_slots.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace zelvora::services {

WorkerSlots::WorkerSlots(size_t capacity) : capacity_(std::max<size_t>(1, capacity)) {}

WorkerSlots::Slot::~Slot() {
  if (owner_) {
    owner_->release();
  }
}

WorkerSlots::Slot WorkerSlots::acquire(bool urgent) {
  std::unique_lock lock(mutex_);
  if (urgent) {
    ++urgent_waiting_;
  }
  changed_.wait(lock, [&] {
    // An urgent waiter passes once a slot is free and no analysis runs. A normal one must also see
    // no urgent waiter counted.
    return closed_ || (running_ < capacity_ && analyses_ == 0 && (urgent || urgent_waiting_ == 0));
  });
  if (urgent) {
    --urgent_waiting_;
  }
  // Checked after the wait, so closing refuses waiters even when a slot is free.
  if (closed_) {
    throw std::runtime_error("Der Dienst wird beendet.");
  }
  ++running_;
  return Slot(this);
}

void WorkerSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

void WorkerSlots::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void WorkerSlots::analysis_started() {
  std::lock_guard lock(mutex_);
  ++analyses_;
}

void WorkerSlots::analysis_finished() {
  {
    std::lock_guard lock(mutex_);
    // Clamped at zero so an unmatched finish cannot wrap the counter.
    analyses_ = analyses_ > 0 ? analyses_ - 1 : 0;
  }
  changed_.notify_all();
}

size_t WorkerSlots::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

void WorkerSlots::set_capacity(size_t capacity) {
  {
    std::lock_guard lock(mutex_);
    capacity_ = std::max<size_t>(1, capacity);
  }
  changed_.notify_all();
}

size_t WorkerSlots::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

size_t default_background_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  // A reported 0 means unknown and counts as 2. For example, 8 cores give 4 and 1 core gives 1.
  return std::clamp<size_t>(cores == 0 ? 2 : cores, 1, 4);
}

WorkerSlots &background_worker_slots() {
  // Never deleted, so the slots stay usable even during static destruction at exit.
  static WorkerSlots *slots = new WorkerSlots(default_background_workers()); // never destroyed
  return *slots;
}

} // namespace zelvora::services
