#include "process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <mutex>
#include <poll.h>
#include <map>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvora {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Process-wide registry of live groups, for the kill at shutdown.
std::mutex g_groups_mutex;
std::map<pid_t, std::string> g_groups; // with the tag they were started under
std::set<std::string> g_stopped_tags;
bool g_shutting_down = false;
std::atomic<bool> g_children_share_group{false};
thread_local std::string t_process_tag;

void register_group(pid_t pgid) {
  std::lock_guard lock(g_groups_mutex);
  if (g_shutting_down || (!t_process_tag.empty() && g_stopped_tags.count(t_process_tag) != 0)) {
    ::kill(-pgid, SIGKILL);
  }
  g_groups.emplace(pgid, t_process_tag);
}

void unregister_group(pid_t pgid) {
  std::lock_guard lock(g_groups_mutex);
  g_groups.erase(pgid);
}

// Writing to a pipe whose reader has gone must yield EPIPE, not kill this process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

// A pipe whose ends sit above the standard descriptors, so that the dup2 calls in the child
// can never overwrite one source with another.
bool make_pipe(Fd &read_end, Fd &write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  Fd r(fds[0]);
  Fd w(fds[1]);
  read_end = Fd(::fcntl(r.get(), F_DUPFD_CLOEXEC, 10));
  write_end = Fd(::fcntl(w.get(), F_DUPFD_CLOEXEC, 10));
  return read_end && write_end;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Sink {
  Fd fd;
  std::string *buffer = nullptr;
  size_t cap = 0;
  bool keep_tail = false;
  bool truncated = false;

  // Reads what is available; false at end of file or on error.
  bool drain() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      }
      return false;
    }
  }

  void append(const char *data, size_t len) {
    if (keep_tail) {
      buffer->append(data, len);
      if (buffer->size() > 2 * cap) {
        buffer->erase(0, buffer->size() - cap);
      }
      return;
    }
    const size_t room = cap > buffer->size() ? cap - buffer->size() : 0;
    if (len > room) {
      truncated = true;
    }
    buffer->append(data, std::min(len, room));
  }
};

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

} // namespace

std::optional<fs::path> find_on_path(const std::string &name) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string::npos) {
    return ::access(name.c_str(), X_OK) == 0 ? std::optional<fs::path>(name) : std::nullopt;
  }
  const char *path_env = std::getenv("PATH");
  std::string_view rest = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

void keep_children_in_this_process_group() { g_children_share_group = true; }

void kill_live_process_groups() {
  std::lock_guard lock(g_groups_mutex);
  g_shutting_down = true;
  for (const auto &[pgid, tag] : g_groups) {
    ::kill(-pgid, SIGKILL);
  }
}

bool shutdown_started() {
  std::lock_guard lock(g_groups_mutex);
  return g_shutting_down;
}

size_t live_process_group_count() {
  std::lock_guard lock(g_groups_mutex);
  return g_groups.size();
}

ProcessTagScope::ProcessTagScope(std::string tag) : previous_(std::move(t_process_tag)) {
  t_process_tag = std::move(tag);
}

ProcessTagScope::~ProcessTagScope() { t_process_tag = std::move(previous_); }

const std::string &current_process_tag() { return t_process_tag; }

size_t stop_process_tag(const std::string &tag) {
  std::lock_guard lock(g_groups_mutex);
  g_stopped_tags.insert(tag);
  size_t n = 0;
  for (const auto &[pgid, group_tag] : g_groups) {
    if (group_tag == tag) {
      ::kill(-pgid, SIGKILL);
      ++n;
    }
  }
  return n;
}

bool process_tag_stopped(const std::string &tag) {
  std::lock_guard lock(g_groups_mutex);
  return g_stopped_tags.count(tag) != 0;
}

void forget_stopped_process_tag(const std::string &tag) {
  std::lock_guard lock(g_groups_mutex);
  g_stopped_tags.erase(tag);
}

namespace {

// The pipes between this process and the child: its standard streams, the optional result
// channel (descriptor 3), and one that carries errno when exec fails.
struct Pipes {
  Fd in_r, in_w, out_r, out_w, err_r, err_w, res_r, res_w, exec_r, exec_w;

  bool open(bool result_channel) {
    return make_pipe(in_r, in_w) && make_pipe(out_r, out_w) && make_pipe(err_r, err_w) &&
           make_pipe(exec_r, exec_w) && (!result_channel || make_pipe(res_r, res_w));
  }
};

// Everything the child needs, prepared before fork: after it only async-signal-safe calls.
struct ExecPlan {
  std::string program_path;
  std::vector<char *> argv;
  bool limit_as = false;
  rlimit as_limit{};
  bool own_group = false;
  pid_t parent = 0; // the process that starts the child

  ExecPlan(const ProcessSpec &spec, const fs::path &program)
      : program_path(program.string()), own_group(!g_children_share_group), parent(::getpid()) {
    argv.reserve(spec.argv.size() + 1);
    for (const auto &arg : spec.argv) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    limit_as = spec.address_space_limit.has_value() || spec.lift_address_space_limit;
    if (spec.lift_address_space_limit) {
      ::getrlimit(RLIMIT_AS, &as_limit);
      as_limit.rlim_cur = as_limit.rlim_max;
    } else if (limit_as) {
      ::getrlimit(RLIMIT_AS, &as_limit);
      rlim_t wanted = static_cast<rlim_t>(*spec.address_space_limit);
      if (as_limit.rlim_max != RLIM_INFINITY && wanted > as_limit.rlim_max) {
        wanted = as_limit.rlim_max;
      }
      as_limit.rlim_cur = wanted;
    }
  }
};

// The child's side of fork: streams in place, limits set, the program run.
[[noreturn]] void exec_child(const ExecPlan &plan, const ProcessSpec &spec, const Pipes &pipes) {
  if (plan.own_group) {
    ::setpgid(0, 0);
  }
  // The starting thread waits for the child until it ends, so it goes away only when the
  // whole process does (a crash, a kill): the child must not live on unwatched.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent) {
    ::_exit(127);
  }
  sigset_t all;
  sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::dup2(pipes.in_r.get(), 0);
  ::dup2(pipes.out_w.get(), 1);
  ::dup2(pipes.err_w.get(), 2);
  if (spec.result_channel) {
    ::dup2(pipes.res_w.get(), 3);
  }
  // Nothing else of this process (listening and client sockets above all) goes to the child.
  ::close_range(spec.result_channel ? 4 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (spec.no_core_dump) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  if (plan.limit_as) {
    ::setrlimit(RLIMIT_AS, &plan.as_limit);
  }
  ::execv(plan.program_path.c_str(), plan.argv.data());
  const int err = errno;
  [[maybe_unused]] auto ignored = ::write(pipes.exec_w.get(), &err, sizeof err);
  ::_exit(127);
}

// Feeds the child's standard input and reads its outputs until it ends or the deadline passes
// (with `timeout_per_result_line`, each line on the result channel moves the deadline on).
void pump(pid_t pid, const Fd &pidfd, Fd &in_w, Sink (&sinks)[3], const ProcessSpec &spec,
          Clock::time_point started_at, ProcessOutcome &outcome) {
  size_t written = 0;
  auto deadline = started_at + spec.timeout;
  bool child_done = false;
  while (!child_done) {
    if (Clock::now() >= deadline) {
      outcome.timed_out = true;
      break;
    }
    pollfd fds[5];
    int count = 0;
    int stdin_slot = -1;
    int sink_slot[3] = {-1, -1, -1};
    if (in_w) {
      stdin_slot = count;
      fds[count++] = {in_w.get(), POLLOUT, 0};
    }
    for (int i = 0; i < 3; ++i) {
      if (sinks[i].fd) {
        sink_slot[i] = count;
        fds[count++] = {sinks[i].fd.get(), POLLIN, 0};
      }
    }
    const int pid_slot = pidfd ? count : -1;
    if (pidfd) {
      fds[count++] = {pidfd.get(), POLLIN, 0};
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), pidfd ? remaining_ms(deadline) : 20);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (stdin_slot >= 0 && fds[stdin_slot].revents != 0) {
      const ssize_t n =
          ::write(in_w.get(), spec.stdin_data.data() + written, spec.stdin_data.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      }
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == spec.stdin_data.size()) {
        in_w.reset();
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (sink_slot[i] < 0 || fds[sink_slot[i]].revents == 0) {
        continue;
      }
      const size_t before = sinks[i].buffer->size();
      if (!sinks[i].drain()) {
        sinks[i].fd.reset();
      }
      if (i == 2 && spec.timeout_per_result_line &&
          sinks[i].buffer->find('\n', before) != std::string::npos) {
        deadline = Clock::now() + spec.timeout;
      }
    }
    if (pid_slot >= 0 && fds[pid_slot].revents == 0) {
      continue;
    }
    // Has the child ended? Look without reaping, so that its group id stays reserved until
    // the group has been killed.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      child_done = true;
    }
  }
}

// Kills what is left of the child (its whole group when it has its own) and reaps it.
int kill_and_reap(pid_t pid, bool own_group) {
  // In a shared group only the child itself: its leftovers end with the group's leader.
  ::kill(own_group ? -pid : pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (own_group) {
    unregister_group(pid);
  }
  return status;
}

void record_status(int status, ProcessOutcome &outcome) {
  if (outcome.timed_out) {
    return;
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signaled = true;
    outcome.term_signal = WTERMSIG(status);
  }
}

// The group is dead, so every write end is closed: reads what is left until end of file (at
// most two seconds).
void drain_leftovers(Sink (&sinks)[3]) {
  const auto drain_deadline = Clock::now() + std::chrono::seconds(2);
  for (auto &sink : sinks) {
    while (sink.fd && Clock::now() < drain_deadline) {
      pollfd p{sink.fd.get(), POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(drain_deadline)) <= 0 && errno != EINTR) {
        break;
      }
      if (!sink.drain()) {
        sink.fd.reset();
      }
    }
  }
}

} // namespace

ProcessOutcome run_process(const ProcessSpec &spec) {
  ignore_sigpipe_once();
  ProcessOutcome outcome;
  const auto started_at = Clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(Clock::now() - started_at).count();
  };

  if (spec.argv.empty()) {
    outcome.start_error = "no program given";
    return outcome;
  }
  const auto program = find_on_path(spec.argv[0]);
  if (!program) {
    outcome.start_error = "program not found: " + spec.argv[0];
    return outcome;
  }
  Pipes pipes;
  if (!pipes.open(spec.result_channel)) {
    outcome.start_error = std::string("cannot create pipes: ") + std::strerror(errno);
    return outcome;
  }
  const ExecPlan plan(spec, *program);
  const pid_t pid = ::fork();
  if (pid < 0) {
    outcome.start_error = std::string("fork failed: ") + std::strerror(errno);
    return outcome;
  }
  if (pid == 0) {
    exec_child(plan, spec, pipes);
  }
  if (plan.own_group) {
    ::setpgid(pid, pid); // also set here: no window in which a kill of the group could miss it
    register_group(pid); // during shutdown the new group is killed at once
  }
  pipes.in_r.reset();
  pipes.out_w.reset();
  pipes.err_w.reset();
  pipes.res_w.reset();
  pipes.exec_w.reset();

  int exec_errno = 0;
  if (::read(pipes.exec_r.get(), &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    ::waitpid(pid, nullptr, 0);
    if (plan.own_group) {
      unregister_group(pid);
    }
    outcome.start_error =
        std::string("cannot start ") + plan.program_path + ": " + std::strerror(exec_errno);
    outcome.elapsed_s = elapsed();
    return outcome;
  }
  outcome.started = true;

  Fd pidfd(pidfd_open(pid));
  Sink sinks[3];
  sinks[0] = Sink{std::move(pipes.out_r), &outcome.out, spec.max_stdout_bytes, false};
  sinks[1] = Sink{std::move(pipes.err_r), &outcome.err, spec.max_stderr_bytes, true};
  sinks[2] = Sink{std::move(pipes.res_r), &outcome.result, spec.max_result_bytes, false};
  for (auto &sink : sinks) {
    if (sink.fd) {
      set_nonblocking(sink.fd.get());
    }
  }
  Fd &in_w = pipes.in_w;
  set_nonblocking(in_w.get());
  if (spec.stdin_data.empty()) {
    in_w.reset();
  }
  pump(pid, pidfd, in_w, sinks, spec, started_at, outcome);

  // Leftovers of a finished child, or everything on time-out.
  const int status = kill_and_reap(pid, plan.own_group);
  outcome.elapsed_s = elapsed();
  record_status(status, outcome);
  in_w.reset();
  drain_leftovers(sinks);
  if (outcome.err.size() > spec.max_stderr_bytes) {
    outcome.err.erase(0, outcome.err.size() - spec.max_stderr_bytes);
  }
  outcome.result_truncated = sinks[2].truncated;
  return outcome;
}

} // namespace zelvora
