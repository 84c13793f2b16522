#pragma once
// Child processes with captured output, a hard time limit and a process group of their own.
//
// Every child is the leader of a new process group (except in a worker process, see
// keep_children_in_this_process_group). When it ends, or when its time is up, the whole group
// is killed, so grandchildren (a validator's Java process, say) die with it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora {

struct ProcessSpec {
  std::vector<std::string> argv; // argv[0] is a path, or a name looked up on PATH
  std::string stdin_data;        // written to the child's standard input, which is then closed
  bool result_channel = false;   // give the child a private pipe on file descriptor 3
  std::chrono::milliseconds timeout{30000};
  // With a result channel that carries one record per line: the time limit counts from the
  // last complete line instead of the start, so each step a child reports gets the whole
  // limit and a slow step cannot use up the time of the steps after it.
  bool timeout_per_result_line = false;
  // Soft address-space limit in bytes (hard limit untouched, so the child may lift it for a
  // grandchild such as a JVM that reserves large virtual ranges). Nothing: no limit.
  std::optional<unsigned long long> address_space_limit;
  // Raise the soft address-space limit to the hard one for this child (a JVM started by a
  // worker reserves more virtual memory than a worker may use).
  bool lift_address_space_limit = false;
  bool no_core_dump = true;
  size_t max_stdout_bytes = 16u << 20; // further standard output is read and dropped
  size_t max_stderr_bytes = 64u << 10; // only the last bytes are kept
  size_t max_result_bytes = 1024u << 20;
};

struct ProcessOutcome {
  bool started = false;
  std::string start_error; // why the child could not be started
  bool timed_out = false;
  bool exited = false; // ended by exit(); exit_code is valid
  int exit_code = -1;
  bool signaled = false; // ended by a signal; term_signal is valid
  int term_signal = 0;
  bool result_truncated = false;
  std::string out;
  std::string err;
  std::string result;
  double elapsed_s = 0.0;
};

ProcessOutcome run_process(const ProcessSpec &spec);

// Full path of `name` on PATH (or `name` itself when it contains a slash and is executable).
std::optional<std::filesystem::path> find_on_path(const std::string &name);

// For a worker process, which is itself the leader of a group that its parent kills whole at
// the time limit: children started from here on stay in this process's group instead of
// leading groups of their own, so that nothing a worker starts (a validator and its Java
// process) outlives the worker. A child that times out is then killed alone; whatever it left
// behind dies with the worker's group.
void keep_children_in_this_process_group();

// Kills every process group started by run_process that is still alive, and refuses to start
// new children from then on (service shutdown).
void kill_live_process_groups();
// True once kill_live_process_groups ran: the process is stopping, and results that its killed
// children could not deliver must not be stored as if they were real.
bool shutdown_started();

// Process groups started by run_process that have not been collected yet.
size_t live_process_group_count();

// Children started by this thread while the scope lives belong to `tag` (a check id), so that
// they can be killed together; scopes nest, the innermost tag counts.
class ProcessTagScope {
public:
  explicit ProcessTagScope(std::string tag);
  ~ProcessTagScope();
  ProcessTagScope(const ProcessTagScope &) = delete;
  ProcessTagScope &operator=(const ProcessTagScope &) = delete;

private:
  std::string previous_;
};
// The tag of this thread's scope; empty outside every scope.
const std::string &current_process_tag();
// Kills the live groups of `tag` and every group started under it from now on, until
// `forget_stopped_process_tag`; answers how many groups were alive.
size_t stop_process_tag(const std::string &tag);
bool process_tag_stopped(const std::string &tag);
void forget_stopped_process_tag(const std::string &tag);

} // namespace zelvora
