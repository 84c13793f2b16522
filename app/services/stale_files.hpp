#pragma once
// What a killed process leaves behind: the temporary file of an atomic write or of an upload
// that was cut short. Their names are unique, so they never block a later write; they are
// removed when the service starts, once they are old enough that no running writer can own
// them (another instance may be writing its own right now).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace zelvora::services {

// The folders the service writes: the check store, the settings, reviewers, profiles and logo.
std::vector<std::filesystem::path> service_data_folders();

// Removes files named "*.tmp" or "*.part" directly in `folders` whose last change is older
// than `min_age`; answers how many were removed. Never follows a link out of a folder.
size_t remove_stale_temporaries(const std::vector<std::filesystem::path> &folders,
                                std::chrono::seconds min_age = std::chrono::hours(1));

} // namespace zelvora::services
