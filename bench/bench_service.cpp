// Service under load, whole process: the real zelvora-pdf in a temporary HOME.
//  1. memory: the server's peak resident size before and after one 100 MiB upload
//     (budget: grows by less than 32 MiB);
//  2. latency: 50 concurrent progress pollers, idle and while two uploads stream
//     (budget: 99th percentile within 5x the idle one, no failed poll).
#include "util/bundle_paths.hpp"
#include "util/json.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 100 << 20 = 104 857 600 bytes.
constexpr size_t kUploadBytes = 100u << 20;
// Used both in the Content-Type header and as the part delimiter inside the body.
constexpr const char *kBoundary = "----zelvora-bench";

// A child process running the server; pid stays -1 until start forks it.
struct Server {
  pid_t pid = -1;
  int port = 0;

  void start(const fs::path &exe, const fs::path &home) {
    int fds[2];
    if (::pipe(fds) != 0) {
      std::perror("pipe");
      std::exit(2);
    }
    // In the child, stdout becomes the pipe's write end so the parent can read the banner. If exec
    // fails, the child exits 127 and the parent only sees the pipe close with no port.
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::setenv("HOME", home.c_str(), 1);
      ::execl(exe.c_str(), exe.c_str(), "--headless", static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The banner names the address on one of its first lines.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1) {
      if (c != '\n') {
        line.push_back(c);
      } else if (line.find("127.0.0.1:") != std::string::npos) {
        break;
      } else {
        line.clear();
      }
    }
    const size_t at = line.find("127.0.0.1:");
    port = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 10);
    if (port == 0) {
      std::fprintf(stderr, "server did not start: %s\n", line.c_str());
      std::exit(2);
    }
  }

  // Scans /proc/<pid>/status, whose lines look like "VmHWM:   12345 kB", one name token at a time
  // and skips the rest of each line that does not match. It returns the number (in kB), or -1 if
  // the key is absent or the file cannot be read.
  long status_kib(const char *key) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    long value = 0;
    std::string unit;
    while (in >> name) {
      if (name == std::string(key) + ":") {
        in >> value >> unit;
        return value;
      }
      std::getline(in, unit);
    }
    return -1;
  }

  // SIGTERM, then waitpid, so the child is reaped before the temporary HOME is removed.
  void stop() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Streams a multipart upload of `bytes` zero bytes, optionally at a limited rate.
std::string upload(int port, size_t bytes, double bytes_per_second) {
  const std::string head =
      std::string("--") + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"bench.pdf\"\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.7\n";
  const std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
  // Subtracts the 9 bytes of "%PDF-1.7\n" already in head, so the file part totals `bytes`. For 1
  // MiB that is 1 048 567 filler bytes, and those bytes are spaces from `chunk`.
  const size_t payload = bytes - 9;
  const size_t total = head.size() + payload + tail.size();
  const std::string chunk(65536, ' ');
  const auto start = Clock::now();
  httplib::Client client("127.0.0.1", port);
  client.set_write_timeout(300, 0);
  client.set_read_timeout(300, 0);
  // The provider is called with the count of bytes accepted so far. Each call writes from that
  // offset to the end of the current region: the rest of head, up to 64 KiB of payload, or the
  // rest of tail. `total` is the declared length.
  auto res = client.Post(
      "/api/checks", total,
      [&](size_t offset, size_t, httplib::DataSink &sink) {
        if (offset < head.size()) {
          sink.write(head.data() + offset, head.size() - offset);
          return true;
        }
        const size_t in_payload = offset - head.size();
        if (in_payload < payload) {
          // Throttling sleeps until the moment this offset would be reached at the given rate: at
          // 20e6 B/s, offset 40 MB is due 2 s after start. A rate of 0 sends at full speed.
          if (bytes_per_second > 0) {
            const auto due =
                start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(in_payload / bytes_per_second));
            std::this_thread::sleep_until(due);
          }
          sink.write(chunk.data(), std::min(chunk.size(), payload - in_payload));
          return true;
        }
        sink.write(tail.data() + (in_payload - payload), tail.size() - (in_payload - payload));
        return true;
      },
      std::string("multipart/form-data; boundary=") + kBoundary);
  // On failure an empty id is returned and the callers carry on with it.
  if (!res || res->status != 200) {
    std::fprintf(stderr, "upload failed: %d\n", res ? res->status : -1);
    return {};
  }
  return zelvora::Json::parse(res->body)["check_id"].get<std::string>();
}

struct Latencies {
  std::vector<double> ms;
  int failures = 0;
  // Sorts in place and takes the element at floor(q·n), clamped to the last one. For 2 000 samples
  // and q 0.99 that is index 1980; with no samples the result is 0.
  double p(double q) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  }
};

// Each thread has its own keep-alive client and fills only per[t], so the only shared state is the
// atomic failure count. Failed polls still add their time to the latencies, and each poll is
// followed by a 20 ms pause.
Latencies poll(int port, const std::string &check_id, int clients, int polls_each) {
  std::vector<std::vector<double>> per(clients);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      for (int i = 0; i < polls_each; ++i) {
        const auto start = Clock::now();
        auto res = client.Get("/api/checks/" + check_id + "/progress");
        per[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!res || res->status != 200) {
          ++failures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  Latencies all;
  for (auto &list : per) {
    all.ms.insert(all.ms.end(), list.begin(), list.end());
  }
  all.failures = failures;
  return all;
}

// Up to 1200 polls 100 ms apart, about two minutes, then returns silently. Any occurrence of
// "\"done\"" in the body counts as finished.
void wait_done(int port, const std::string &check_id) {
  httplib::Client client("127.0.0.1", port);
  for (int i = 0; i < 1200; ++i) {
    auto res = client.Get("/api/checks/" + check_id + "/progress");
    if (res && res->body.find("\"done\"") != std::string::npos) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

} // namespace

int main() {
  // The build directory is taken as two levels above this executable.
  const fs::path build = zelvora::current_executable().parent_path().parent_path();
  const fs::path home = fs::temp_directory_path() / ("zelvora-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  Server server;
  server.start(build / "zelvora-pdf", home);

  // Warm the server up (threads, first requests) before taking the baseline.
  const std::string warm = upload(server.port, 1u << 20, 0);
  wait_done(server.port, warm);
  poll(server.port, warm, 50, 5);
  // VmHWM is the peak resident size so far, so the difference after the big upload is the extra
  // peak it caused.
  const long hwm_before = server.status_kib("VmHWM");
  const std::string big = upload(server.port, kUploadBytes, 0);
  wait_done(server.port, big);
  const long hwm_after = server.status_kib("VmHWM");
  const double growth_mib = (hwm_after - hwm_before) / 1024.0;

  // These polls target the small warm-up check, which has already finished, so only the server's
  // load changes between the idle and the busy runs.
  Latencies idle = poll(server.port, warm, 50, 40);
  const double idle_p99 = idle.p(0.99);
  // At 20e6 B/s each 104 857 600-byte upload takes about 5.2 s. The 300 ms pause lets both get
  // into their payload before the busy polls start, and those take at least 40 × 20 ms = 0.8 s per
  // client.
  std::thread a([&] { upload(server.port, kUploadBytes, 20e6); });
  std::thread b([&] { upload(server.port, kUploadBytes, 20e6); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Latencies busy = poll(server.port, warm, 50, 40);
  a.join();
  b.join();
  const double busy_p99 = busy.p(0.99);
  server.stop();
  fs::remove_all(home);

  std::printf("server peak RSS: %.1f MiB before, %.1f MiB after a 100 MiB upload: +%.1f MiB "
              "(budget < 32 MiB)\n",
              hwm_before / 1024.0, hwm_after / 1024.0, growth_mib);
  std::printf("progress polls, 50 clients: idle p50 %.2f ms p99 %.2f ms; during two uploads p50 "
              "%.2f ms p99 %.2f ms: %.2fx (budget <= 5x); failed polls %d\n",
              idle.p(0.5), idle_p99, busy.p(0.5), busy_p99, busy_p99 / idle_p99,
              idle.failures + busy.failures);
  // All three conditions must hold: memory growth, the p99 ratio and zero failed polls in either
  // run.
  const bool pass =
      growth_mib < 32 && busy_p99 <= 5 * idle_p99 && idle.failures + busy.failures == 0;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
