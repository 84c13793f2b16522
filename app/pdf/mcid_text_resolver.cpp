#include "mcid_text_resolver.hpp"

#include "content.hpp"
#include "mcid_text.hpp"
#include "page_identity.hpp"

#include <list>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace zelvora::pdf {

namespace {

// Process-wide caches, guarded by one lock (request threads may call in concurrently).
std::mutex g_mutex;
using ReaderMap = std::map<std::string, std::unique_ptr<ContentReader>>; // key: path:mtime

// Never destroyed, for the same reason as the shared documents: the library's statics may be
// gone at exit.
ReaderMap &readers() {
  static ReaderMap *map = new ReaderMap();
  return *map;
}
std::map<std::pair<std::string, int>, std::map<int, std::string>> g_memo;
std::list<std::pair<std::string, int>> g_memo_order;

std::string reader_key(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return path;
  }
  return path + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

ContentReader *shared_reader(const std::string &path) {
  const std::string key = reader_key(path);
  if (const auto it = readers().find(key); it != readers().end()) {
    return it->second.get();
  }
  if (readers().size() >= SHARED_READERS) {
    readers().clear();
  }
  auto reader = ContentReader::open(path);
  if (!reader) {
    return nullptr;
  }
  return readers().emplace(key, std::move(reader)).first->second.get();
}

} // namespace

std::map<int, std::string> collect_mcid_texts(const std::string &pdf_path, int page_1based) {
  const int objnum = model_page_objnum(pdf_path, page_1based); // before our own lock
  std::lock_guard lock(g_mutex);
  const auto key = std::make_pair(pdf_path, page_1based);
  if (const auto it = g_memo.find(key); it != g_memo.end()) {
    return it->second;
  }
  std::map<int, std::string> texts;
  ContentReader *reader = shared_reader(pdf_path);
  const int content_page = reader ? content_page_for_objnum(*reader, objnum, page_1based) : 0;
  if (content_page > 0) {
    const PageContent content = reader->read_page(content_page);
    if (content.ok) {
      texts = build_mcid_maps(content).text;
    }
  }
  if (g_memo.size() >= PAGE_TEXT_MEMO_PAGES) {
    g_memo.erase(g_memo_order.front());
    g_memo_order.pop_front();
  }
  g_memo.emplace(key, texts);
  g_memo_order.push_back(key);
  return texts;
}

void clear_mcid_text_caches() {
  std::lock_guard lock(g_mutex);
  readers().clear();
  g_memo.clear();
  g_memo_order.clear();
}

} // namespace zelvora::pdf
