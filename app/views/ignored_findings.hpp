#pragma once
// Findings the reviewer has hidden, per check: `<check_id>.ignored.json` in the uploads
// folder, a map from finding id to {reason, ignored_at}, in the order they were hidden.

#include "util/json.hpp"

#include <filesystem>
#include <string>

namespace zelvora::services {

class CheckStore;

inline constexpr size_t MAX_FINDING_ID_CHARS = 200;
inline constexpr size_t MAX_IGNORE_REASON_CHARS = 500;

// The map of the file; missing, unreadable or not an object: empty.
Json load_ignored(const CheckStore &store, const std::string &check_id);

// Stores (or replaces) the entry and answers {finding_id, reason, ignored_at}. The reason is
// stored trimmed. Changes of one check are made one after the other, so that two at the same
// moment both survive.
Json ignore_finding(const CheckStore &store, const std::string &check_id,
                    const std::string &finding_id, const std::string &reason);

// True when an entry was removed (the file is then rewritten); false leaves the file as it is.
bool unignore_finding(const CheckStore &store, const std::string &check_id,
                      const std::string &finding_id);

} // namespace zelvora::services
