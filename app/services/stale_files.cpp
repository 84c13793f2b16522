/*
 * Finds the folders the service writes and deletes old leftover temporary files in them.
 * service_data_folders gathers these folders and drops empty or repeated paths.
 * remove_stale_temporaries scans each folder without going into subfolders and counts the files it
 * removed.
 */
#include "stale_files.hpp"

#include "levels/manual_check_profiles.hpp"
#include "services/check_store.hpp"
#include "services/reviewers.hpp"
#include "services/user_settings.hpp"

#include <set>

namespace zelvora::services {

namespace fs = std::filesystem;

std::vector<fs::path> service_data_folders() {
  std::vector<fs::path> folders = {check_store().dir(), settings_path().parent_path(),
                                   reviewers_path().parent_path(), profiles_dir(),
                                   default_logo_dir()};
  std::set<fs::path> seen;
  std::vector<fs::path> unique;
  for (const fs::path &f : folders) {
    // Paths are compared after lexical normalisation, so "d/./x" and "d/x" count once and the
    // first spelling is kept.
    if (!f.empty() && seen.insert(f.lexically_normal()).second) {
      unique.push_back(f);
    }
  }
  return unique;
}

size_t remove_stale_temporaries(const std::vector<fs::path> &folders,
                                std::chrono::seconds min_age) {
  const auto now = fs::file_time_type::clock::now();
  size_t removed = 0;
  for (const fs::path &folder : folders) {
    std::error_code ec;
    // An error while opening or advancing the iterator quietly ends that folder's scan; the
    // remaining folders are still scanned.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const fs::path &path = it->path();
      const std::string ext = path.extension().string();
      std::error_code status_ec;
      // is_regular_file follows links, so the is_symlink test is what skips a link that points to
      // a regular file.
      if ((ext != ".tmp" && ext != ".part") || !it->is_regular_file(status_ec) ||
          it->is_symlink(status_ec)) {
        continue;
      }
      const auto changed = fs::last_write_time(path, status_ec);
      // With the one-hour default, a file changed 50 minutes ago is kept and one changed 61
      // minutes ago is removed; a time that cannot be read keeps the file.
      if (status_ec || now - changed < min_age) {
        continue;
      }
      if (fs::remove(path, status_ec)) {
        ++removed;
      }
    }
  }
  return removed;
}

} // namespace zelvora::services
