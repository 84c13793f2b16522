#include "content_item_text_extractor.hpp"

#include "content.hpp"
#include "mcid_text_resolver.hpp"
#include "page_identity.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"
#include "util/text.hpp"

#include <map>
#include <memory>
#include <vector>

namespace zelvora::pdf {

namespace {

std::optional<int> digits_after(std::string_view hint, std::string_view marker,
                                std::optional<char> terminator) {
  const size_t at = hint.find(marker);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  size_t pos = at + marker.size();
  const size_t start = pos;
  while (pos < hint.size() && hint[pos] >= '0' && hint[pos] <= '9') {
    ++pos;
  }
  if (pos == start || pos - start > 9 ||
      (terminator && (pos >= hint.size() || hint[pos] != *terminator))) {
    return std::nullopt;
  }
  return std::stoi(std::string(hint.substr(start, pos - start)));
}

struct PageKinds {
  std::map<int, std::vector<std::string>> items; // innermost MCID -> kinds, merged
  std::map<int, std::string> dominant;           // innermost non-null MCID -> kind
};

constexpr size_t kMemoPages = 64;

LruCache<std::pair<FileKey, int>, PageKinds> &memo() {
  static LruCache<std::pair<FileKey, int>, PageKinds> cache(kMemoPages);
  return cache;
}

std::shared_ptr<const PageKinds> read_page_kinds(const std::string &path, int objnum, int page) {
  auto found = std::make_shared<PageKinds>();
  PageKinds &kinds = *found;
  auto reader = ContentReader::open(path);
  const int content_page = reader ? content_page_for_objnum(*reader, objnum, page) : 0;
  if (content_page > 0) {
    const PageContent content = reader->read_page(content_page);
    std::vector<std::optional<int>> stack;
    std::map<int, int> flags; // bit 0 text, 1 image, 2 path
    for (const ContentEvent &e : content.events) {
      if (e.type == ContentEvent::Type::begin_marked) {
        stack.push_back(e.mcid);
        continue;
      }
      if (e.type == ContentEvent::Type::end_marked) {
        if (!stack.empty()) {
          stack.pop_back();
        }
        continue;
      }
      std::string kind;
      int flag = 0;
      if (e.type == ContentEvent::Type::text) {
        kind = "text";
        flag = 1;
      } else if (e.type == ContentEvent::Type::image && !e.inline_image) {
        kind = "image";
        flag = 2;
      } else if (e.type == ContentEvent::Type::path && e.paint != ContentEvent::Paint::none) {
        kind = "path";
        flag = 4;
      } else {
        continue;
      }
      if (!stack.empty() && stack.back()) {
        auto &list = kinds.items[*stack.back()];
        if (list.empty() || list.back() != kind) {
          list.push_back(kind);
        }
      }
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (*it) {
          flags[**it] |= flag;
          break;
        }
      }
    }
    for (const auto &[mcid, f] : flags) {
      kinds.dominant[mcid] = (f & 1) ? "text" : (f & 2) ? "image" : "path";
    }
  }
  return found;
}

std::shared_ptr<const PageKinds> page_kinds(const std::string &path, int page) {
  const int objnum = model_page_objnum(path, page);
  return memo().get_or_load({FileKey::of(path), page},
                            [&] { return read_page_kinds(path, objnum, page); });
}

} // namespace

std::optional<int> parse_mcid_from_hint(std::string_view hint) {
  return digits_after(hint, "mcid:", std::nullopt);
}

std::optional<int> parse_contentitem_index_from_hint(std::string_view hint) {
  return digits_after(hint, "contentItem[", ']');
}

std::optional<std::string> extract_contentitem_type(const std::string &pdf_path, int page_1based,
                                                    int mcid, int item_index) {
  const auto kinds = page_kinds(pdf_path, page_1based); // held: the memo may drop it
  const auto it = kinds->items.find(mcid);
  if (it == kinds->items.end() || item_index < 0 ||
      static_cast<size_t>(item_index) >= it->second.size()) {
    return std::nullopt;
  }
  return it->second[static_cast<size_t>(item_index)];
}

std::optional<std::string> extract_content_type_for_mcid(const std::string &pdf_path,
                                                         int page_1based, int mcid) {
  const auto kinds = page_kinds(pdf_path, page_1based); // held: the memo may drop it
  const auto it = kinds->dominant.find(mcid);
  return it == kinds->dominant.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> extract_context_text_for_mcid(const std::string &pdf_path,
                                                         int page_1based, int mcid,
                                                         size_t max_length, int lookahead) {
  const auto texts = collect_mcid_texts(pdf_path, page_1based);
  if (texts.empty()) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  for (int candidate = mcid; candidate <= mcid + lookahead && !found; ++candidate) {
    const auto it = texts.find(candidate);
    if (it != texts.end() && !trim_ascii(it->second).empty()) {
      found = std::string(trim_ascii(it->second));
    }
  }
  if (!found || utf8_length(*found) <= max_length) {
    return found;
  }
  std::string cut = first_n_chars(*found, max_length > 3 ? max_length - 3 : 0);
  while (!cut.empty() && cut.back() == ' ') {
    cut.pop_back();
  }
  return cut + "...";
}

} // namespace zelvora::pdf
