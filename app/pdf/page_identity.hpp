#pragma once
// One page identity across the two PDF libraries: pages are matched by object number, never by
// position, so that on a damaged file that the libraries repair differently no text is put on
// the wrong page.

#include "content.hpp"

#include <string>

namespace zelvora::pdf {

// The content reader's page that is page `page_1based` of the object model of the same file;
// 0 when the object model has no such page or the reader does not know it.
int content_page_for(const std::string &pdf_path, ContentReader &reader, int page_1based);

// The same in two steps, for callers that must not hold their own lock while the shared
// document is consulted: the page's object number (0 when unknown), then its reader page.
int model_page_objnum(const std::string &pdf_path, int page_1based);
int content_page_for_objnum(ContentReader &reader, int objnum, int page_1based);

} // namespace zelvora::pdf
