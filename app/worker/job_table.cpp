#include "job_table.hpp"

#include "pdf/render_probe.hpp"

#include <stdexcept>

namespace zelvora::services {

namespace {

std::string text_arg(const Json &args, const Json &kwargs, size_t index, const char *name) {
  if (kwargs.is_object() && kwargs.contains(name) && kwargs[name].is_string()) {
    return kwargs[name].get<std::string>();
  }
  if (args.is_array() && args.size() > index && args[index].is_string()) {
    return args[index].get<std::string>();
  }
  throw std::invalid_argument(std::string("missing text argument '") + name + "'");
}

Json run_ping(const Json &, const Json &) { return "pong"; }

Json run_render_probe(const Json &args, const Json &kwargs) {
  return pdf::probe_pdf_health(text_arg(args, kwargs, 0, "pdf_path"));
}

} // namespace

const JobTable &default_job_table() {
  static const JobTable table = {
      {"worker", "ping", run_ping},
      {"render_probe", "probe_pdf_health", run_render_probe},
  };
  return table;
}

const JobRow *find_job(const JobTable &table, const std::string &unit,
                       const std::string &function) {
  for (const auto &row : table) {
    if (row.unit == unit && row.function == function) {
      return &row;
    }
  }
  return nullptr;
}

} // namespace zelvora::services
