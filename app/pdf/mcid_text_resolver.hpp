#pragma once
// MCID text of a page of a file, for callers that only have a path: memoised per (file, page),
// the file by path, modification time and size, and served from a few shared open documents.

#include <map>
#include <string>

namespace zelvora::pdf {

inline constexpr size_t PAGE_TEXT_MEMO_PAGES = 1024;
inline constexpr size_t SHARED_READERS = 5;

// MCID -> text of one page; empty when the file or page cannot be read.
std::map<int, std::string> collect_mcid_texts(const std::string &pdf_path, int page_1based);

// Forgets every memoised page and open reader (tests).
void clear_mcid_text_caches();

} // namespace zelvora::pdf
