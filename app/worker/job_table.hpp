#pragma once
// The fixed table of jobs a worker process can run: (unit, function) -> function over JSON.

#include "util/json.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zelvora::services {

using JobFunction = std::function<Json(const Json &args, const Json &kwargs)>;
// A job whose large result is written as JSON text directly (no document in memory first).
using RawJobFunction = std::function<std::string(const Json &args, const Json &kwargs)>;

// A job that streams records (one JSON value each) while it runs, then returns its value.
using JobEmit = std::function<void(Json record)>;
using StreamJobFunction =
    std::function<Json(const Json &args, const Json &kwargs, const JobEmit &emit)>;

struct JobRow {
  std::string unit;
  std::string function;
  JobFunction run;
  RawJobFunction run_raw = nullptr;       // used instead of `run` when set
  StreamJobFunction run_stream = nullptr; // used instead of both when set
};

using JobTable = std::vector<JobRow>;

// Every job the analysis and its follow-up work may start, in the order the system runs them.
const JobTable &default_job_table();

// The streaming job of the diagnostic report's checks (kwargs: "skip", the ids already done;
// "max_nodes"). `before_check` is called as each check starts.
Json run_diagnostic_checks_job(
    const Json &args, const Json &kwargs, const JobEmit &emit,
    const std::function<void(const std::string &)> &before_check = nullptr);

const JobRow *find_job(const JobTable &table, const std::string &unit, const std::string &function);

} // namespace zelvora::services
