#pragma once
// Worker side of an isolated call: read one request, run its job, write one envelope, exit.

#include "worker/job_table.hpp"

#include <functional>
#include <string_view>

namespace zelvora::services {

// File descriptor on which the parent expects the answer envelope. Nothing else writes to it:
// native libraries that print to standard output cannot corrupt the answer.
inline constexpr int WORKER_RESULT_FD = 3;

// Reads the request from standard input and writes the envelope; always returns 0.
int run_worker_loop(const JobTable &table);

// Entry of a worker executable: with --worker or --pdf-worker anywhere on the command line it
// runs the loop; otherwise it prints a short German usage note on standard error and returns 2.
int worker_main(int argc, char **argv, const JobTable &table);

// Answer envelope for a request as JSON text, as the loop writes it (exposed for tests). A
// streaming job's records go to `write_record` first, one line each (newline-terminated), as
// they are made; the envelope follows them without a newline.
std::string
run_worker_request(const JobTable &table, std::string_view request_text,
                   const std::function<void(const std::string &)> &write_record = nullptr);

} // namespace zelvora::services
