#pragma once
// Open documents shared by the lookups that only get a path: a few per process, kept by file
// (path, modification time, size), used under one lock (the object model parses lazily, so
// even reading changes it).

#include "document.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zelvora::pdf {

inline constexpr size_t SHARED_DOCUMENTS = 4;

// Runs `use` with the shared document of `path` while holding the lock; false when the file
// cannot be opened (then `use` is not called).
// `open_error`, when given, receives why the file could not be opened.
bool with_document(const std::string &path, const std::function<void(const Document &)> &use,
                   OpenError *open_error = nullptr);

// The same, but an exception thrown by `use` reaches the caller (for checks whose failure
// must show as such); false only when the file cannot be opened.
bool with_document_or_throw(const std::string &path,
                            const std::function<void(const Document &)> &use,
                            OpenError *open_error = nullptr);

void clear_document_cache();

} // namespace zelvora::pdf
