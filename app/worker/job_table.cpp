#include "job_table.hpp"

#include "pdf/render_probe.hpp"
#include "pdf/tag_tree.hpp"
#include "services/mvp_diagnostic_report.hpp"
#include "services/verapdf_runner.hpp"
#include "services/view_lookup_cache.hpp"

#include <optional>
#include <set>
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

// Optional numeric keyword argument; null means "no limit" where the job allows it.
std::optional<double> number_kwarg(const Json &kwargs, const char *name,
                                   std::optional<double> fallback) {
  if (!kwargs.is_object() || !kwargs.contains(name)) {
    return fallback;
  }
  const Json &v = kwargs[name];
  return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
}

std::string run_extract_structure_tree(const Json &args, const Json &kwargs) {
  pdf::ExtractionOptions options;
  options.max_depth = static_cast<int>(
      number_kwarg(kwargs, "max_depth", options.max_depth).value_or(options.max_depth));
  options.max_nodes = static_cast<int>(
      number_kwarg(kwargs, "max_nodes", options.max_nodes).value_or(options.max_nodes));
  options.text_budget_s = number_kwarg(kwargs, "text_budget_s", options.text_budget_s);
  return pdf::extract_structure_tree_from_pdf(text_arg(args, kwargs, 0, "pdf_path"), options)
      .to_json_text();
}

Json run_safe_verapdf(const Json &args, const Json &kwargs) {
  std::optional<std::string> keep;
  if (kwargs.is_object() && kwargs.contains("keep_xml_at") && kwargs["keep_xml_at"].is_string()) {
    keep = kwargs["keep_xml_at"].get<std::string>();
  }
  return _safe_run_verapdf(text_arg(args, kwargs, 0, "pdf_path"), keep);
}

Json run_build_report(const Json &args, const Json &kwargs) {
  DiagnosticOptions options;
  if (kwargs.is_object() && kwargs.contains("run_verapdf") && kwargs["run_verapdf"].is_boolean()) {
    options.run_verapdf = kwargs["run_verapdf"].get<bool>();
  }
  options.max_nodes = static_cast<int>(
      number_kwarg(kwargs, "max_nodes", options.max_nodes).value_or(options.max_nodes));
  return build_mvp_diagnostic_report(text_arg(args, kwargs, 0, "pdf_path"), options);
}

Json run_view_lookup(const Json &args, const Json &kwargs) {
  return build_view_lookup_cache(text_arg(args, kwargs, 0, "pdf_path"),
                                 text_arg(args, kwargs, 1, "xml_path"));
}

} // namespace

Json run_diagnostic_checks_job(const Json &args, const Json &kwargs, const JobEmit &emit,
                               const std::function<void(const std::string &)> &before_check) {
  DiagnosticOptions options;
  options.run_verapdf = false;
  options.max_nodes = static_cast<int>(
      number_kwarg(kwargs, "max_nodes", options.max_nodes).value_or(options.max_nodes));
  std::set<std::string> skip;
  if (const Json &list = json_member(kwargs, "skip"); list.is_array()) {
    for (const Json &id : list) {
      if (id.is_string()) {
        skip.insert(id.get<std::string>());
      }
    }
  }
  run_diagnostic_checks(text_arg(args, kwargs, 0, "pdf_path"), options, skip, emit, before_check);
  return nullptr;
}

const JobTable &default_job_table() {
  static const JobTable table = {
      {"worker", "ping", run_ping},
      {"render_probe", "probe_pdf_health", run_render_probe},
      {"mvp_diagnostic_report", "_safe_run_verapdf", run_safe_verapdf},
      {"mvp_diagnostic_report", "build_mvp_diagnostic_report", run_build_report},
      {"mvp_diagnostic_report", "run_diagnostic_checks", nullptr, nullptr,
       [](const Json &args, const Json &kwargs, const JobEmit &emit) {
         return run_diagnostic_checks_job(args, kwargs, emit);
       }},
      {"mvp_diagnostic_report", "build_view_lookup_cache", run_view_lookup},
      {"tag_tree", "extract_structure_tree_from_pdf", nullptr, run_extract_structure_tree},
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
