#include "document_cache.hpp"

#include <list>
#include <sys/stat.h>

namespace zelvora::pdf {

namespace {

std::recursive_mutex g_mutex; // lookups may nest (a resolver calling another)

using DocumentList = std::list<std::pair<std::string, std::shared_ptr<Document>>>;

// Most recent first. Never destroyed: at exit the PDF library's own statics may already be
// gone, and tearing down an open document then crashes.
DocumentList &documents() {
  static DocumentList *docs = new DocumentList();
  return *docs;
}

std::string key_of(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return path;
  }
  return path + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

} // namespace

namespace {

// The shared document of `path`, opened on first use; nothing when it cannot be opened.
// Called with g_mutex held.
std::shared_ptr<Document> shared_document(const std::string &path, OpenError *open_error) {
  const std::string key = key_of(path);
  for (auto it = documents().begin(); it != documents().end(); ++it) {
    if (it->first == key) {
      documents().splice(documents().begin(), documents(), it);
      return it->second;
    }
  }
  auto opened = Document::open(path);
  if (auto *error = std::get_if<OpenError>(&opened)) {
    if (open_error) {
      *open_error = std::move(*error);
    }
    return nullptr;
  }
  std::shared_ptr<Document> doc = std::move(std::get<std::unique_ptr<Document>>(opened));
  documents().emplace_front(key, doc);
  if (documents().size() > SHARED_DOCUMENTS) {
    documents().pop_back();
  }
  return doc;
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
  std::lock_guard lock(g_mutex);
  const std::shared_ptr<Document> doc = shared_document(path, open_error);
  if (!doc) {
    return false;
  }
  use(*doc);
  return true;
}

void clear_document_cache() {
  std::lock_guard lock(g_mutex);
  documents().clear();
}

} // namespace zelvora::pdf
