#include "mcid_text_resolver.hpp"

#include "content.hpp"
#include "mcid_text.hpp"
#include "page_identity.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"

#include <memory>
#include <mutex>

namespace zelvora::pdf {

namespace {

// An open reader shared by the requests for one file; read under its own lock (a reader's
// lock, not a cache's: the caches are never entered while it is held).
struct SharedReader {
  std::unique_ptr<ContentReader> reader;
  mutable std::mutex use;
};

using PageKey = std::pair<FileKey, int>;
using PageTexts = std::map<int, std::string>;

// Never destroyed, for the same reason as the shared documents: the library's statics may be
// gone at exit.
LruCache<FileKey, SharedReader> &readers() {
  static auto *cache = new LruCache<FileKey, SharedReader>(SHARED_READERS);
  return *cache;
}

LruCache<PageKey, PageTexts> &memo() {
  static LruCache<PageKey, PageTexts> cache(PAGE_TEXT_MEMO_PAGES);
  return cache;
}

std::shared_ptr<const SharedReader> shared_reader(const FileKey &file) {
  return readers().get_or_load(file, [&]() -> std::shared_ptr<const SharedReader> {
    auto reader = ContentReader::open(file.path);
    if (!reader) {
      return nullptr;
    }
    auto shared = std::make_shared<SharedReader>();
    shared->reader = std::move(reader);
    return shared;
  });
}

} // namespace

std::map<int, std::string> collect_mcid_texts(const std::string &pdf_path, int page_1based) {
  const int objnum = model_page_objnum(pdf_path, page_1based);
  const FileKey file = FileKey::of(pdf_path);
  return *memo().get_or_load({file, page_1based}, [&] {
    auto texts = std::make_shared<PageTexts>();
    const auto shared = shared_reader(file);
    if (!shared) {
      return texts;
    }
    std::lock_guard lock(shared->use);
    ContentReader &reader = *shared->reader;
    const int content_page = content_page_for_objnum(reader, objnum, page_1based);
    if (content_page > 0) {
      const PageContent content = reader.read_page(content_page);
      if (content.ok) {
        *texts = build_mcid_maps(content).text;
      }
    }
    return texts;
  });
}

void clear_mcid_text_caches() {
  readers().clear();
  memo().clear();
}

} // namespace zelvora::pdf
