#pragma once
// Threads of background work that outlive the request that started them (the extra checks,
// the tree-text fill). They are tracked so that the process ends them in order when it exits:
// waiting work is refused, running workers are killed, and every thread has ended before the
// objects it uses are destroyed.

#include <functional>

namespace zelvora::services {

void start_background_thread(std::function<void()> work);

} // namespace zelvora::services
