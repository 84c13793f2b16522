#pragma once
// The four overview files of a batch run (JSON, CSV, HTML, PDF): one row per file with its
// PDF/UA-1 result, its highest level and the names of the reports written for it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

// One file of the batch as the overview lists it.
struct BatchResultRow {
  std::string name;   // the uploaded file name
  std::string status; // "done" or "error"
  std::optional<int> highest_level;
  bool pdfua_conform = false; // false for failed files
  std::optional<std::string> pdfua_bericht_file;
  std::optional<std::string> stufe_file;
  std::optional<std::string> error;
};

struct BatchOverview {
  std::string batch_id;
  std::string language = "de";
  std::vector<BatchResultRow> rows;
  std::chrono::system_clock::time_point created = std::chrono::system_clock::now();
  std::string tool_version; // empty: the product's version
};

// "<overview stem>__zelvora-batch-<YYYY-MM-DD><_LANG>.<extension>" with the local date of
// `overview.created`.
std::string batch_overview_filename(const BatchOverview &overview, const std::string &extension);

// The files' contents; the formats are "json", "csv", "html" and "pdf", in this order.
const std::vector<std::string> &batch_overview_formats();
std::string build_batch_overview(const BatchOverview &overview, const std::string &format);

std::string build_batch_overview_json(const BatchOverview &overview);
std::string build_batch_overview_csv(const BatchOverview &overview);
std::string build_batch_overview_html(const BatchOverview &overview);
std::string build_batch_overview_pdf(const BatchOverview &overview);

} // namespace zelvora::services
