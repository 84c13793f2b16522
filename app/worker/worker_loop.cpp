/*
 * Runs one isolated job per process. It reads the whole request from standard input, looks the job
 * up in the table by unit and function, and runs it through the first of its callables that is
 * set. The answer envelope goes to descriptor 3 if that descriptor is open, otherwise to standard
 * output. A streaming job's records go to the same descriptor first, each ending in a newline,
 * with the envelope after them. Invalid JSON, an unknown job and any thrown exception all become
 * an "exception" envelope rather than a failing exit, and the process then ends through _exit
 * after a flush.
 */
#include "worker_loop.hpp"

#include "util/process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <typeinfo>
#include <unistd.h>

namespace zelvora::services {

namespace {

// Stops at end of input (read returns 0) or at any error other than EINTR, and returns what it has
// gathered either way, so a failed read yields a truncated request that parse_json then judges.
std::string read_all_stdin() {
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n > 0) {
      data.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return data;
  }
}

// Continues after partial writes until every byte is out; an error other than EINTR, or a write of
// zero bytes, ends it silently and leaves the parent with a short answer.
void write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// __cxa_demangle returns malloc'd memory, which the unique_ptr hands to std::free; if demangling
// fails (status not 0 or a null result), the mangled typeid name is returned instead.
std::string type_name(const std::exception &e) {
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> demangled(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : typeid(e).name();
}

// The traceback text begins with the job's "unit.function" name, followed by "type: message". For
// example, job "a.b" with type "unknown_job" gives "Traceback (job a.b):\nunknown_job: …".
Json exception_envelope(const std::string &job, const std::string &type,
                        const std::string &message) {
  Json envelope = Json::object();
  envelope["kind"] = "exception";
  envelope["message"] = message;
  envelope["traceback"] = "Traceback (job " + job + "):\n" + type + ": " + message;
  return envelope;
}

} // namespace

std::string run_worker_request(const JobTable &table, std::string_view request_text,
                               const std::function<void(const std::string &)> &write_record) {
  const auto request = parse_json(request_text);
  if (!request || !request->is_object()) {
    return dump_json(
        exception_envelope("?", "invalid_request", "Worker-Anfrage ist kein gültiges JSON"));
  }
  // A missing unit or function becomes an empty string, so a request with only unit "a" is looked
  // up as job "a.".
  const std::string unit = request->value("unit", "");
  const std::string function = request->value("function", "");
  const std::string job = unit + "." + function;
  const JobRow *row = find_job(table, unit, function);
  if (!row) {
    return dump_json(exception_envelope(job, "unknown_job", "unbekannter Worker-Job: " + job));
  }
  // When args or kwargs are absent they default to an empty array or an empty object; values that
  // are present are passed on as they are, whatever their JSON type.
  const Json args = request->contains("args") ? (*request)["args"] : Json::array();
  const Json kwargs = request->contains("kwargs") ? (*request)["kwargs"] : Json::object();
  try {
    // Precedence when several callables are set: run_stream first, then run_raw, then run.
    if (row->run_stream) {
      // emit captures write_record by reference, so it is only valid during this run_stream call;
      // without a write_record, records are dropped.
      const JobEmit emit = [&](Json record) {
        if (write_record) {
          write_record(dump_json(record) + "\n");
        }
      };
      Json envelope = Json::object();
      envelope["kind"] = "ok";
      envelope["value"] = row->run_stream(args, kwargs, emit);
      return dump_json(envelope);
    }
    if (row->run_raw) {
      // run_raw returns JSON text that is spliced into the envelope without parsing, so the
      // envelope is valid JSON only if that text is.
      return "{\"kind\":\"ok\",\"value\":" + row->run_raw(args, kwargs) + "}";
    }
    Json envelope = Json::object();
    envelope["kind"] = "ok";
    envelope["value"] = row->run(args, kwargs);
    return dump_json(envelope);
  } catch (const std::exception &e) {
    return dump_json(exception_envelope(job, type_name(e), e.what()));
  } catch (...) {
    return dump_json(exception_envelope(job, "unknown", "unbekannter Fehler"));
  }
}

int run_worker_loop(const JobTable &table) {
  // The service kills this process's group at the time limit: what a job starts stays in it.
  keep_children_in_this_process_group();
  const std::string request = read_all_stdin();
  // Without the private channel (started by hand from a shell) the answer goes to stdout.
  const int fd = ::fcntl(WORKER_RESULT_FD, F_GETFD) >= 0 ? WORKER_RESULT_FD : 1;
  const std::string envelope =
      run_worker_request(table, request, [fd](const std::string &line) { write_all(fd, line); });
  // The envelope comes after every streamed record and ends without a newline.
  write_all(fd, envelope);
  // The process ends here: tearing down a large result and the documents' object graphs
  // would only cost time.
  std::fflush(nullptr);
  ::_exit(0);
}

// The first argument that matches starts the loop, and that call does not come back because the
// loop ends in _exit.
int worker_main(int argc, char **argv, const JobTable &table) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--worker") == 0 || std::strcmp(argv[i], "--pdf-worker") == 0) {
      return run_worker_loop(table);
    }
  }
  std::cerr << "Dies ist der Arbeitsprozess von ZelvoraPDF. Er wird vom Programm selbst mit "
               "--worker gestartet und liest eine Auftragsbeschreibung (JSON) von der "
               "Standardeingabe.\n";
  return 2;
}

} // namespace zelvora::services
