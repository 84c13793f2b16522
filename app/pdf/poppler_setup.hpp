#pragma once
// poppler's process-wide state: its global parameters, kept alive for the whole process (the
// rasteriser would otherwise drop them when its last document closes, under the feet of an
// open content reader), and its message callback, routed to whoever is listening.

#include <mutex>
#include <string>
#include <vector>

namespace zelvora::pdf {

// Every use of poppler holds this lock: its caches and the message routing are shared.
std::recursive_mutex &poppler_lock();

// Idempotent; call before the first use of poppler in a process.
void ensure_poppler_ready();

// While alive (and the lock is held), poppler's messages are collected here (at most 200).
class PopplerMessages {
public:
  PopplerMessages();
  ~PopplerMessages();
  PopplerMessages(const PopplerMessages &) = delete;
  PopplerMessages &operator=(const PopplerMessages &) = delete;
  const std::vector<std::string> &messages() const { return messages_; }

private:
  std::vector<std::string> messages_;
  std::vector<std::string> *previous_;
};

} // namespace zelvora::pdf
