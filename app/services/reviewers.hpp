#pragma once
// The reviewers ("Prüfpersonen") who can sign off the visual review, each with name, e-mail,
// organisation and an optional small logo, at most one of them marked active. One local JSON
// file, read defensively (a damaged file is an empty registry, a damaged entry is skipped) and
// written atomically; every change is one locked read-modify-write of that file.

#include "util/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr int REVIEWER_REGISTRY_VERSION = 1;
// The logo is a Base64 data address; its length is counted in characters.
inline constexpr size_t REVIEWER_LOGO_MAX_CHARS = 256000;

struct Reviewer {
  std::string id;
  std::string name;
  std::string email;
  std::string organisation;
  std::optional<std::string> logo_base64; // absent: no logo (never empty)
};

struct ReviewerRegistry {
  std::vector<Reviewer> reviewers;
  std::optional<std::string> active_id; // always the id of a listed reviewer
  int version = REVIEWER_REGISTRY_VERSION;
};

// ZELVORA_REVIEWERS_PATH (with "~" expanded) or ~/.zelvora-pdf/reviewers.json.
std::filesystem::path reviewers_path();

// "rev-" and ten lowercase hexadecimal digits of a random UUID.
std::string new_reviewer_id();

// ServiceError 400 with the refusal text for an empty id or name or a logo that is too long.
void validate_reviewer(const Reviewer &reviewer);

// Never fails: a missing, unreadable or damaged file gives an empty registry.
ReviewerRegistry load_registry(const std::optional<std::filesystem::path> &path = {});
// Validates every reviewer (ServiceError 400), then writes the file atomically.
void save_registry(const ReviewerRegistry &registry,
                   const std::optional<std::filesystem::path> &path = {});

// Replaces a reviewer with the same id, or adds one; the reviewer goes to the end of the list.
// The first reviewer of an empty mark becomes active.
ReviewerRegistry upsert_reviewer(const Reviewer &reviewer,
                                 const std::optional<std::filesystem::path> &path = {});
// Like upsert_reviewer, but only for a reviewer already listed: ServiceError 404
// "reviewer '<id>' not found" otherwise, checked under the same lock as the write.
ReviewerRegistry update_listed_reviewer(const Reviewer &reviewer,
                                        const std::optional<std::filesystem::path> &path = {});
// Removes the reviewer (an unknown id changes nothing); the mark of a removed active reviewer
// passes to the first remaining one.
ReviewerRegistry delete_reviewer(const std::string &id,
                                 const std::optional<std::filesystem::path> &path = {});
// Absent unsets the mark; an unlisted id is refused with ServiceError 404.
ReviewerRegistry set_active(const std::optional<std::string> &id,
                            const std::optional<std::filesystem::path> &path = {});
std::optional<Reviewer> get_active(const std::optional<std::filesystem::path> &path = {});

// The answer record of the reviewer endpoints: every reviewer in registry order (a missing
// logo as null) and the active id.
Json reviewer_list_out(const ReviewerRegistry &registry);

} // namespace zelvora::services
