#pragma once
// The outline (bookmarks) of a document as a flat list, and every embedded image of its pages,
// for the self-contained tag-tree page.

#include <cstddef>
#include <string>
#include <vector>

namespace zelvora::pdf {

inline constexpr size_t OUTLINE_MAX_ENTRIES = 20000;
inline constexpr size_t PAGE_IMAGES_MAX_BYTES = 64u * 1024u * 1024u;
inline constexpr size_t PAGE_IMAGES_MAX_COUNT = 2000;
// Embedded copies are scaled down to this longer side: the page shows them small, and a
// scanned page at full resolution would take most of the byte budget alone.
inline constexpr int PAGE_IMAGES_MAX_DIMENSION = 1200;

struct OutlineEntry {
  int level = 0;     // nesting depth from 0
  std::string title; // trimmed, never empty
};

// The outline in reading order (an entry, its children, then its next sibling). Entries with
// an empty title are dropped, their children kept. Cyclic or very deep outlines end; at most
// `max_entries` entries. An unreadable file or outline gives an empty list; never throws.
std::vector<OutlineEntry> read_outline_entries(const std::string &pdf_path,
                                               size_t max_entries = OUTLINE_MAX_ENTRIES);

struct PageImage {
  int page = 0;     // 1-based
  std::string name; // resource name, lower case, without an extension
  std::string png;
};

// Every image XObject the pages draw, once per (page, name), as PNG (transparency kept),
// scaled to `max_dimension`. Stops adding once `max_count` images or `max_bytes` bytes are
// reached. Images that cannot be decoded are skipped; an unreadable file gives an empty list;
// never throws.
std::vector<PageImage> extract_all_page_images(const std::string &pdf_path,
                                               size_t max_bytes = PAGE_IMAGES_MAX_BYTES,
                                               size_t max_count = PAGE_IMAGES_MAX_COUNT,
                                               int max_dimension = PAGE_IMAGES_MAX_DIMENSION);

} // namespace zelvora::pdf
