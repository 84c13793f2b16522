// Start-up of an empty worker job, whole process, against a bare process start as baseline.
// Protocol: one warm-up, then the median of the runs. Budget: 30 ms per empty job.
#include "util/bundle_paths.hpp"
#include "services/subprocess_worker.hpp"
#include "util/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The warm-up call is not counted. The median is element runs / 2 of the sorted times, so index 10
// for the default 21 runs.
double median_ms(int runs, const std::function<void()> &once) {
  once(); // warm-up
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    once();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  using namespace zelvora;
  // An optional first argument sets the number of runs through atoi; the default is 21.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  const auto dir = current_executable().parent_path().parent_path();

  // Uses the same run_process path as the workers, so the baseline is only the cost of starting a
  // process.
  const double baseline = median_ms(runs, [] {
    ProcessSpec spec;
    spec.argv = {"/bin/true"};
    run_process(spec);
  });

  services::set_worker_executable(dir / "zelvora-worker");
  bool ok = true;
  // ok only accumulates: a single failed ping leaves it false for the rest of the run.
  const double lean =
      median_ms(runs, [&] { ok = services::call_in_subprocess("worker", "ping").ok() && ok; });

  services::set_worker_executable(dir / "zelvora-pdf");
  // The same ping through the main executable; it is printed against the baseline but has no
  // budget of its own.
  const double handover =
      median_ms(runs, [&] { ok = services::call_in_subprocess("worker", "ping").ok() && ok; });

  std::printf("process start baseline (/bin/true): %7.2f ms\n", baseline);
  std::printf("zelvora-worker, empty job:           %7.2f ms  (%.1fx baseline, budget 30 ms)\n",
              lean, lean / baseline);
  std::printf("zelvora-pdf --pdf-worker, empty job: %7.2f ms  (%.1fx baseline)\n", handover,
              handover / baseline);
  std::printf("all jobs answered: %s\n", ok ? "yes" : "NO");
  // The 30 ms budget applies only to the dedicated worker, and every ping must have succeeded.
  const bool within = ok && lean <= 30.0;
  std::printf("%s\n", within ? "PASS" : "FAIL");
  return within ? 0 : 1;
}
