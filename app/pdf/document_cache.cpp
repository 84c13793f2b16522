#include "document_cache.hpp"

#include "util/file_key.hpp"
#include "util/lru_cache.hpp"

namespace zelvora::pdf {

namespace {

// The shared documents are used under this lock (recursive: lookups may nest, a resolver
// calling another). It is not the cache's lock: the cache locks only inside get_or_load.
std::recursive_mutex g_use_mutex;

// Never destroyed: at exit the PDF library's own statics may already be gone, and tearing down
// an open document then crashes.
LruCache<FileKey, Document> &documents() {
  static auto *docs = new LruCache<FileKey, Document>(SHARED_DOCUMENTS);
  return *docs;
}

// The shared document of `path`, opened on first use; nothing when it cannot be opened (and
// then nothing is kept). Called with g_use_mutex held.
std::shared_ptr<const Document> shared_document(const std::string &path, OpenError *open_error) {
  return documents().get_or_load(FileKey::of(path), [&]() -> std::shared_ptr<const Document> {
    auto opened = Document::open(path);
    if (auto *error = std::get_if<OpenError>(&opened)) {
      if (open_error) {
        *open_error = std::move(*error);
      }
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Document>>(opened));
  });
}

} // namespace

bool with_document(const std::string &path, const std::function<void(const Document &)> &use,
                   OpenError *open_error) {
  try {
    return with_document_or_throw(path, use, open_error);
  } catch (const std::exception &) {
    return false;
  }
}

bool with_document_or_throw(const std::string &path,
                            const std::function<void(const Document &)> &use,
                            OpenError *open_error) {
  std::lock_guard lock(g_use_mutex);
  const std::shared_ptr<const Document> doc = shared_document(path, open_error);
  if (!doc) {
    return false;
  }
  use(*doc);
  return true;
}

void clear_document_cache() {
  std::lock_guard lock(g_use_mutex);
  documents().clear();
}

} // namespace zelvora::pdf
