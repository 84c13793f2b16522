#pragma once
// The full text of the tag tree. The analysis extracts the tree with a short text budget, so
// on long documents some nodes stay without text; this fill extracts the tree again without a
// budget in a worker and hands the new section to be merged into the report.

#include "services/subprocess_worker.hpp"
#include "util/json.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvora::services {

inline constexpr double STRUCTURE_TEXT_TIMEOUT_S = 120.0;
inline constexpr double STRUCTURE_TEXT_WAIT_S = STRUCTURE_TEXT_TIMEOUT_S + 10.0;
inline constexpr int STRUCTURE_TEXT_MAX_DEPTH = 20;
inline constexpr int STRUCTURE_TEXT_MAX_NODES = 50000;

// Runs the job in a worker: (pdf path, max depth, max nodes, time limit) -> result.
using StructureJobCaller = std::function<SubprocessResult(
    const std::string &pdf_path, int max_depth, int max_nodes, double timeout)>;

// The default caller: waits for a background worker slot (ahead of the extra checks, since an
// export may be waiting), then runs the job in a worker.
SubprocessResult call_structure_section_job(const std::string &pdf_path, int max_depth,
                                            int max_nodes, double timeout);

// Receives the new section of a check.
using StructureSectionMerge = std::function<void(const std::string &check_id, const Json &section)>;

class StructureTextFill {
public:
  explicit StructureTextFill(StructureJobCaller caller = call_structure_section_job);
  StructureTextFill(const StructureTextFill &) = delete;
  StructureTextFill &operator=(const StructureTextFill &) = delete;

  // Starts the fill once per check id; {started, complete, error}.
  Json start_fill(const std::string &check_id, const std::string &pdf_path,
                  StructureSectionMerge merge_section, int max_depth = STRUCTURE_TEXT_MAX_DEPTH,
                  int max_nodes = STRUCTURE_TEXT_MAX_NODES);

  // Starts the fill if needed and waits for it at most `max_wait`.
  Json ensure_filled(const std::string &check_id, const std::string &pdf_path,
                     StructureSectionMerge merge_section,
                     std::chrono::milliseconds max_wait = std::chrono::milliseconds(
                         static_cast<long long>(STRUCTURE_TEXT_WAIT_S * 1000)),
                     int max_depth = STRUCTURE_TEXT_MAX_DEPTH,
                     int max_nodes = STRUCTURE_TEXT_MAX_NODES);

  Json get_status(const std::string &check_id) const;

  // A new report of the check: a finished fill is forgotten, so that a new one may start; a
  // running one goes on, merges its text and is forgotten when it ends.
  void forget_finished(const std::string &check_id);

  struct Core; // the states, shared with the running threads

private:
  std::shared_ptr<Core> core_;
};

// The process-wide fill.
StructureTextFill &structure_text_fill();

} // namespace zelvora::services
