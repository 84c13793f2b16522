#pragma once
// The analysis in place that `check` and `report` share: the file is copied into the store
// under a "cli-" id, analysed by the same run as in the service, completed by the same
// follow-up work the interface waits for (extra checks, full tree text), turned into the same
// view models, and removed again.

#include "services/check_store.hpp"
#include "views/view_models.hpp"

#include <functional>
#include <iosfwd>
#include <string>

namespace zelvora::cli {

struct InPlaceAnalysis {
  services::CheckStore &store;
  std::string check_id; // the real "cli-…" id: the views read its kept files
  Json cached;
  services::OverviewViewModel overview;
  services::FindingsViewModel findings;
};

// The analysis could not run on the file; `missing_file` when the copy vanished.
struct InPlaceError : std::runtime_error {
  InPlaceError(const std::string &message, bool missing)
      : std::runtime_error(message), missing_file(missing) {}
  bool missing_file;
};

// The profile of a check: `requested` when given, else the settings' profile when it is
// "basic" or "strict", else "basic".
std::string resolve_check_profile(const std::string &requested);

// Runs the analysis of `pdf_path` and hands its result to `use` before anything is removed;
// returns what `use` returns. InPlaceError when the analysis fails. A progress line goes to
// `progress` while the analysis runs when `show_progress` is set.
int with_analysis_in_place(const std::string &pdf_path, const std::string &profile,
                           std::ostream &progress, bool show_progress,
                           const std::function<int(InPlaceAnalysis &)> &use);

// Removes the files of an analysis in place that is still running (the program is being
// stopped).
void remove_in_place_files();

// True when standard error is a terminal (the progress line is shown only there).
bool stderr_is_terminal();

} // namespace zelvora::cli
