#include "reviewers.hpp"

#include "service_error.hpp"
#include "util/bundle_paths.hpp"
#include "util/files.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace zelvora::services {

namespace {

namespace fs = std::filesystem;

fs::path rv_resolve(const std::optional<fs::path> &path) { return path ? *path : reviewers_path(); }

// One lock per registry file, so that two changes never read the same old state and one of
// them is lost. The map only grows; a process knows a handful of registry files.
std::mutex &rv_file_mutex(const fs::path &file) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::absolute(file, ec);
  if (ec) {
    key = file;
  }
  std::lock_guard lock(guard);
  std::unique_ptr<std::mutex> &slot = locks[key.lexically_normal().string()];
  if (!slot) {
    slot = std::make_unique<std::mutex>();
  }
  return *slot;
}

// A stored field as text: text as it is, numbers and booleans in their JSON form, anything
// else (absent, null, lists, maps) as empty.
std::string rv_text(const Json &value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number() || value.is_boolean()) {
    return dump_json(value);
  }
  return "";
}

Json rv_file_entry(const Reviewer &r) {
  return Json{{"id", r.id},
              {"name", r.name},
              {"email", r.email},
              {"organisation", r.organisation},
              {"logo_base64", r.logo_base64.value_or("")}};
}

bool rv_listed(const ReviewerRegistry &registry, const std::string &id) {
  return std::any_of(registry.reviewers.begin(), registry.reviewers.end(),
                     [&](const Reviewer &r) { return r.id == id; });
}

void rv_save_unlocked(const ReviewerRegistry &registry, const fs::path &target) {
  for (const Reviewer &r : registry.reviewers) {
    validate_reviewer(r);
  }
  Json out = Json::object();
  out["version"] = REVIEWER_REGISTRY_VERSION;
  out["active_id"] = json_or_null(registry.active_id);
  Json list = Json::array();
  for (const Reviewer &r : registry.reviewers) {
    list.push_back(rv_file_entry(r));
  }
  out["reviewers"] = std::move(list);
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder);
  }
  // Two-space indent, non-ASCII as \u escapes, a final line break.
  write_file_atomic(target, out.dump(2, ' ', true, Json::error_handler_t::replace) + "\n");
}

ReviewerRegistry rv_upsert_unlocked(const Reviewer &reviewer, const fs::path &target) {
  validate_reviewer(reviewer);
  ReviewerRegistry registry = load_registry(target);
  std::erase_if(registry.reviewers, [&](const Reviewer &r) { return r.id == reviewer.id; });
  registry.reviewers.push_back(reviewer);
  if (!registry.active_id) {
    registry.active_id = reviewer.id;
  }
  rv_save_unlocked(registry, target);
  return registry;
}

} // namespace

fs::path reviewers_path() {
  return path_from_env("ZELVORA_REVIEWERS_PATH", user_data_root() / "reviewers.json");
}

std::string new_reviewer_id() { return "rev-" + uuid4_hex().substr(0, 10); }

void validate_reviewer(const Reviewer &reviewer) {
  if (reviewer.id.empty()) {
    throw ServiceError(400, "reviewer id must be non-empty");
  }
  if (reviewer.name.empty()) {
    throw ServiceError(400, "reviewer name must be non-empty");
  }
  if (reviewer.logo_base64 && utf8_length(*reviewer.logo_base64) > REVIEWER_LOGO_MAX_CHARS) {
    throw ServiceError(400, "reviewer logo exceeds 256000 bytes (use a smaller image)");
  }
}

ReviewerRegistry load_registry(const std::optional<fs::path> &path) {
  ReviewerRegistry registry;
  const auto text = read_file(rv_resolve(path));
  if (!text) {
    return registry;
  }
  const auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) {
    return registry;
  }
  const Json &entries = json_member(*parsed, "reviewers");
  if (entries.is_array()) {
    for (const Json &entry : entries) {
      if (!entry.is_object()) {
        continue;
      }
      Reviewer r{rv_text(json_member(entry, "id")), rv_text(json_member(entry, "name")),
                 rv_text(json_member(entry, "email")), rv_text(json_member(entry, "organisation")),
                 std::nullopt};
      std::string logo = rv_text(json_member(entry, "logo_base64"));
      if (!logo.empty()) {
        r.logo_base64 = std::move(logo);
      }
      try {
        validate_reviewer(r);
      } catch (const ServiceError &) {
        continue;
      }
      registry.reviewers.push_back(std::move(r));
    }
  }
  const Json &active = json_member(*parsed, "active_id");
  if (active.is_string() && rv_listed(registry, active.get<std::string>())) {
    registry.active_id = active.get<std::string>();
  }
  return registry;
}

void save_registry(const ReviewerRegistry &registry, const std::optional<fs::path> &path) {
  const fs::path target = rv_resolve(path);
  std::lock_guard lock(rv_file_mutex(target));
  rv_save_unlocked(registry, target);
}

ReviewerRegistry upsert_reviewer(const Reviewer &reviewer, const std::optional<fs::path> &path) {
  const fs::path target = rv_resolve(path);
  std::lock_guard lock(rv_file_mutex(target));
  return rv_upsert_unlocked(reviewer, target);
}

ReviewerRegistry update_listed_reviewer(const Reviewer &reviewer,
                                        const std::optional<fs::path> &path) {
  const fs::path target = rv_resolve(path);
  std::lock_guard lock(rv_file_mutex(target));
  if (!rv_listed(load_registry(target), reviewer.id)) {
    throw ServiceError(404, "reviewer '" + reviewer.id + "' not found");
  }
  return rv_upsert_unlocked(reviewer, target);
}

ReviewerRegistry delete_reviewer(const std::string &id, const std::optional<fs::path> &path) {
  const fs::path target = rv_resolve(path);
  std::lock_guard lock(rv_file_mutex(target));
  ReviewerRegistry registry = load_registry(target);
  std::erase_if(registry.reviewers, [&](const Reviewer &r) { return r.id == id; });
  if (registry.active_id == id) {
    registry.active_id.reset();
    if (!registry.reviewers.empty()) {
      registry.active_id = registry.reviewers.front().id;
    }
  }
  rv_save_unlocked(registry, target);
  return registry;
}

ReviewerRegistry set_active(const std::optional<std::string> &id,
                            const std::optional<fs::path> &path) {
  const fs::path target = rv_resolve(path);
  std::lock_guard lock(rv_file_mutex(target));
  ReviewerRegistry registry = load_registry(target);
  if (id && !rv_listed(registry, *id)) {
    throw ServiceError(404, "unknown reviewer id '" + *id + "' – add first");
  }
  registry.active_id = id;
  rv_save_unlocked(registry, target);
  return registry;
}

std::optional<Reviewer> get_active(const std::optional<fs::path> &path) {
  const ReviewerRegistry registry = load_registry(path);
  for (const Reviewer &r : registry.reviewers) {
    if (r.id == registry.active_id) {
      return r;
    }
  }
  return std::nullopt;
}

Json reviewer_list_out(const ReviewerRegistry &registry) {
  Json list = Json::array();
  for (const Reviewer &r : registry.reviewers) {
    list.push_back(Json{{"id", r.id},
                        {"name", r.name},
                        {"email", r.email},
                        {"organisation", r.organisation},
                        {"logo_base64", json_or_null(r.logo_base64)}});
  }
  return Json{{"reviewers", std::move(list)}, {"active_id", json_or_null(registry.active_id)}};
}

} // namespace zelvora::services
