/*
 * Keeps the findings a reviewer has hidden for one check in a JSON object file beside the check's
 * other files. load_ignored reads that file and turns a missing, unparsable or non-object file
 * into an empty object. ignore_finding and unignore_finding each take the check's lock, load the
 * map, change it and write the whole map back. The lock has to cover both the load and the write,
 * or two changes made at the same moment could each write a map that lacks the other's entry.
 */
#include "ignored_findings.hpp"

#include "services/check_store.hpp"
#include "util/files.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

fs::path ignored_path(const CheckStore &store, const std::string &check_id) {
  return store.dir() / (check_id + ".ignored.json");
}

// One lock per check for the read-change-write of its file.
std::mutex &check_lock(const std::string &check_id) {
  // The map of locks has its own guard. Its entries are never erased, so the returned reference
  // stays valid after the guard is released.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto &slot = locks[check_id];
  if (!slot) {
    slot = std::make_unique<std::mutex>();
  }
  return *slot;
}

void write_ignored(const CheckStore &store, const std::string &check_id, const Json &map) {
  // The store's folder is made sure to exist before the file is written into it.
  store._ensure_dir();
  const fs::path target = ignored_path(store, check_id);
  // A temporary name of its own, so that no two writers ever share one.
  write_file_atomic_via(target, fs::path(target.string() + "." + uuid4_hex() + ".tmp"),
                        dump_json(map, 2));
}

} // namespace

Json load_ignored(const CheckStore &store, const std::string &check_id) {
  const auto text = read_file(ignored_path(store, check_id));
  if (!text) {
    return Json::object();
  }
  auto parsed = parse_json(*text);
  return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

Json ignore_finding(const CheckStore &store, const std::string &check_id,
                    const std::string &finding_id, const std::string &reason) {
  // Held from the load through the write, so that a second change to this check waits for the
  // first one's file.
  std::lock_guard lock(check_lock(check_id));
  Json map = load_ignored(store, check_id);
  Json entry = {{"reason", std::string(trim_ascii(reason))},
                {"ignored_at", local_iso_now_no_zone()}};
  map[finding_id] = entry;
  write_ignored(store, check_id, map);
  return {
      {"finding_id", finding_id}, {"reason", entry["reason"]}, {"ignored_at", entry["ignored_at"]}};
}

bool unignore_finding(const CheckStore &store, const std::string &check_id,
                      const std::string &finding_id) {
  std::lock_guard lock(check_lock(check_id));
  Json map = load_ignored(store, check_id);
  // An unknown id returns false without writing, so the file stays untouched.
  if (!map.contains(finding_id)) {
    return false;
  }
  map.erase(finding_id);
  write_ignored(store, check_id, map);
  return true;
}

} // namespace zelvora::services
