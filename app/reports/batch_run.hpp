#pragma once
// Batch runs: up to 15 uploaded PDFs checked one after another, each under a temporary check
// id, with a status report (and the level report of the best exportable level) written per
// file into the user's output folder, and the four overview files at the end.

#include "reports/batch_overview.hpp"
#include "services/check_store.hpp"
#include "util/json.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr size_t MAX_BATCH_FILES = 15;

struct BatchFileRecord {
  std::string name;
  std::string status = "pending"; // "pending", "running", "done", "error"
  std::optional<int> highest_level;
  std::optional<bool> pdfua_conform;
  std::optional<std::string> pdfua_bericht_file;
  std::optional<std::string> stufe_file;
  std::optional<std::string> error;
  Json to_json() const;
};

struct BatchRecord {
  std::string status = "running"; // then "done"
  int processed = 0;
  int total = 0;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> output_dir;
  std::vector<std::string> overview_files;
  std::vector<BatchFileRecord> files;
  Json to_json() const;
};

// The batch records of the process, kept until it ends; one lock guards every change.
class BatchStore {
public:
  // A new record with every file "pending"; returns its id (16 lowercase hex digits).
  std::string create(const std::vector<std::string> &file_names);
  // The record as the progress answer; nothing for an unknown id.
  std::optional<Json> progress(const std::string &batch_id) const;
  // Applies `change` to the record under the lock; unknown ids are ignored.
  void update(const std::string &batch_id, const std::function<void(BatchRecord &)> &change);

private:
  mutable std::mutex mutex_;
  std::map<std::string, BatchRecord> batches_;
};

BatchStore &batch_store();

// One uploaded file: its name as sent and the spool file in the store folder holding its bytes.
struct BatchInput {
  std::string name;
  std::filesystem::path spool;
};

struct BatchJob {
  std::string batch_id;
  std::vector<BatchInput> files;
  std::filesystem::path output_dir; // canonical
  std::string output_dir_as_sent;
};

// Runs the batch to its end ("done"), whatever fails on the way. Every file the batch's checks
// left in the store (the PDF, the cached report, the kept validator XML, the page picture, the
// spool files) is removed, also when the run stops early.
void run_batch(CheckStore &store, BatchStore &batches, const BatchJob &job);

// `name` with "-<n>" before its "__zelvora-" part (n > 1), so that files of one batch whose
// names clean to the same stem keep reports of their own.
std::string batch_numbered_name(const std::string &name, int n);

// Removes every file of the store folder that belongs to the check.
void remove_check_files(CheckStore &store, const std::string &check_id);

} // namespace zelvora::services
