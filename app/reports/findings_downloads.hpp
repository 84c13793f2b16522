#pragma once
// The findings of a check as a file: the findings report (PDF), the JSON envelope or the CSV,
// made directly or by an export job that the interface follows with a progress bar.

#include "reports/findings_export.hpp"
#include "services/check_store.hpp"

#include <optional>
#include <string>

namespace zelvora::services {

struct ReportFile {
  std::string filename;
  std::string media_type;
  std::string bytes;
};

// "pdf", "json" or "csv" of a loaded check. With the level-1 documentation (an export job)
// the submitted statuses are written into the findings view first, and the PDF leaves out the
// sections "level_1" and "strict" in favour of the documentation block.
ReportFile findings_report_file(const Json &cached, const CheckStore &store,
                                const std::string &check_id, const std::string &format,
                                const std::optional<Level1Documentation> &documentation,
                                const std::string &language);

// Checks the format (400 "Format '…' nicht unterstützt.") and the check (404), creates the
// export job and runs it in the background; answers the job's id.
std::string start_findings_export(CheckStore &store, const std::string &check_id,
                                  const std::string &format, const Json &body,
                                  const std::string &language);

} // namespace zelvora::services
