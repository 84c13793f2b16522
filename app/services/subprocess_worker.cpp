/*
 * Runs one job in a fresh worker process and turns whatever happens into a SubprocessResult.
 * run_worker writes the request as JSON to the worker's standard input and sets a time limit and
 * an address-space limit. decode_outcome checks, in this order, the start, a time-out, a signal,
 * the exit code and the result size, and only then parses the envelope the worker returned. The
 * streaming variant first splits the output into newline-terminated records and decodes only the
 * text after the last newline. The chosen executable path is state shared under a mutex.
 */
#include "subprocess_worker.hpp"

#include "util/bundle_paths.hpp"
#include "util/numbers.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#include <cmath>
#include <csignal>
#include <mutex>

namespace zelvora::services {
namespace fs = std::filesystem;

namespace {

// Set once at start-up (launcher, tests); read by every call.
std::mutex g_worker_mutex;
// Empty until set_worker_executable is called; empty means worker_executable looks beside the
// running program.
fs::path g_worker_executable;

constexpr const char *kPdfLibraries = "qpdf/poppler";

SubprocessResult error_result(std::string message, double elapsed) {
  return SubprocessResult{"error", nullptr, std::move(message), elapsed};
}

// Rounds half to even, so a limit of 2.5 s shows as "2" and one of 3.5 s as "4".
std::string whole_seconds(double seconds) { return std::to_string(round_half_even_ll(seconds)); }

} // namespace

Json SubprocessResult::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["result"] = result;
  out["error"] = json_or_null(error);
  out["elapsed_s"] = elapsed_s;
  return out;
}

void set_worker_executable(const fs::path &path) {
  std::lock_guard lock(g_worker_mutex);
  g_worker_executable = path;
}

fs::path worker_executable() {
  {
    std::lock_guard lock(g_worker_mutex);
    // A set path is returned without checking that the file exists.
    if (!g_worker_executable.empty()) {
      return g_worker_executable;
    }
  }
  const fs::path self = current_executable();
  const fs::path beside = self.parent_path() / "zelvora-worker";
  std::error_code ec;
  // A missing file and an error while checking it both lead to the running program.
  if (fs::is_regular_file(beside, ec)) {
    return beside;
  }
  return self;
}

std::string worker_signal_name(int signal_number) {
  switch (signal_number) {
  case SIGABRT:
    return "SIGABRT";
  case SIGKILL:
    return "SIGKILL";
  case SIGSEGV:
    return "SIGSEGV (Segmentation fault)";
  case SIGPIPE:
    return "SIGPIPE";
  default:
    // Unlisted signals are named by their number; 15, for example, gives "Signal 15".
    return "Signal " + std::to_string(signal_number);
  }
}

std::string worker_killed_message(int signal_number) {
  return "Strukturbaum-Subprocess wurde vom Betriebssystem beendet (" +
         worker_signal_name(signal_number) +
         "). Vermutlich eine pathologische PDF-Struktur, die eine native Bibliothek (" +
         kPdfLibraries +
         ") zum Absturz bringt. Das Tool prüft trotzdem alles, was ohne Strukturbaum geht "
         "(veraPDF, Stufe 4).";
}

namespace {

ProcessOutcome run_worker(const std::string &unit, const std::string &function, const Json &args,
                          double timeout, const Json &kwargs, bool timeout_per_record = false) {
  Json request = Json::object();
  request["unit"] = unit;
  request["function"] = function;
  // Non-array args and non-object kwargs are replaced by empty ones, so the request always carries
  // both members with the expected types.
  request["args"] = args.is_array() ? args : Json::array();
  request["kwargs"] = kwargs.is_object() ? kwargs : Json::object();

  ProcessSpec spec;
  const fs::path executable = worker_executable();
  // The dedicated worker binary is started with --worker; any other executable, the running
  // program included, gets --pdf-worker.
  spec.argv = {executable.string(),
               executable.filename() == "zelvora-worker" ? "--worker" : "--pdf-worker"};
  spec.stdin_data = dump_json(request);
  spec.result_channel = true;
  // A negative limit counts as zero, and seconds become whole milliseconds by truncation: 0.0015 s
  // gives 1 ms.
  spec.timeout = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, timeout) * 1000));
  spec.timeout_per_result_line = timeout_per_record;
#if !defined(__SANITIZE_ADDRESS__)
  spec.address_space_limit = WORKER_ADDRESS_SPACE_LIMIT; // sanitizers reserve terabytes
#endif
  return run_process(spec);
}

// The job's end from the process outcome and the envelope text.
SubprocessResult decode_outcome(const ProcessOutcome &run, std::string_view envelope_text,
                                double timeout) {
  // Because of this order, a run that timed out or was killed is reported as such even if it wrote
  // part of a result.
  if (!run.started) {
    return error_result("Worker konnte nicht gestartet werden: " + run.start_error, run.elapsed_s);
  }
  if (run.timed_out) {
    return SubprocessResult{"timeout", nullptr,
                            "Worker timed out after " + whole_seconds(timeout) + "s",
                            run.elapsed_s};
  }
  if (run.signaled) {
    return error_result(worker_killed_message(run.term_signal), run.elapsed_s);
  }
  if (run.exit_code != 0) {
    // Standard error is made valid UTF-8 and cut to its last 1000 characters; empty standard error
    // becomes "non-zero exit".
    const std::string err = sanitize_utf8(run.err);
    return error_result(err.empty() ? "non-zero exit" : last_n_chars(err, 1000), run.elapsed_s);
  }
  // A result the process runner had to cut off is not parsed at all.
  if (run.result_truncated) {
    return error_result("Worker-Ergebnis konnte nicht dekodiert werden: Ergebnis zu groß",
                        run.elapsed_s);
  }
  auto parsed = parse_json(envelope_text);
  if (!parsed) {
    return error_result("Worker-Ergebnis konnte nicht dekodiert werden: kein gültiges JSON (" +
                            std::to_string(envelope_text.size()) + " Bytes)",
                        run.elapsed_s);
  }
  Json &envelope = *parsed;
  // A non-object envelope gets an empty kind and ends as "unexpected worker envelope".
  const std::string kind = envelope.is_object() ? envelope.value("kind", "") : "";
  if (kind == "exception") {
    // The traceback is preferred over the message. Only a non-empty string counts, so an exception
    // record with neither ends as "worker exception".
    for (const char *key : {"traceback", "message"}) {
      if (envelope.contains(key) && envelope[key].is_string() &&
          !envelope[key].get_ref<const std::string &>().empty()) {
        return error_result(envelope[key].get<std::string>(), run.elapsed_s);
      }
    }
    return error_result("worker exception", run.elapsed_s);
  }
  // The value is moved out of the envelope, which is local to this call; a null value still counts
  // as ok.
  if (kind == "ok" && envelope.contains("value")) {
    return SubprocessResult{"ok", std::move(envelope["value"]), std::nullopt, run.elapsed_s};
  }
  return error_result("unexpected worker envelope", run.elapsed_s);
}

} // namespace

SubprocessResult call_in_subprocess(const std::string &unit, const std::string &function,
                                    const Json &args, double timeout, const Json &kwargs) {
  // The whole result channel is the envelope here; no records are split off.
  const ProcessOutcome run = run_worker(unit, function, args, timeout, kwargs);
  return decode_outcome(run, run.result, timeout);
}

StreamedSubprocessResult call_streaming_in_subprocess(const std::string &unit,
                                                      const std::string &function, const Json &args,
                                                      double timeout, const Json &kwargs) {
  // Each streamed step (a check announces its start and its record) gets the whole limit.
  const ProcessOutcome run = run_worker(unit, function, args, timeout, kwargs, true);
  StreamedSubprocessResult streamed;
  // Records are newline-terminated; whatever follows the last newline is the envelope (or,
  // after a crash, a record cut short, which is dropped).
  const std::string_view text = run.result;
  const size_t last_newline = text.rfind('\n');
  size_t begin = 0;
  // Only the text up to the last newline is split into records. For "a\nb\nENV", last_newline is
  // 3: "a" and "b" are parsed, begin becomes 4, the loop stops and "ENV" is left as the envelope.
  while (last_newline != std::string_view::npos && begin <= last_newline) {
    const size_t end = text.find('\n', begin);
    // Lines that do not parse or are not objects, empty lines included, are dropped without a
    // trace.
    if (auto record = parse_json(text.substr(begin, end - begin)); record && record->is_object()) {
      streamed.records.push_back(std::move(*record));
    }
    begin = end + 1;
  }
  const std::string_view envelope =
      last_newline == std::string_view::npos ? text : text.substr(last_newline + 1);
  streamed.outcome = decode_outcome(run, envelope, timeout);
  return streamed;
}

} // namespace zelvora::services
