/*
 * Maps a page of the shared object model to the content reader's page with the same object number.
 * The object number is read through with_document and stays 0 when it is not found there. 0 also
 * means the reader has no page with that number.
 */
#include "page_identity.hpp"

#include "document_cache.hpp"

namespace zelvora::pdf {

int model_page_objnum(const std::string &pdf_path, int page_1based) {
  int objnum = 0;
  with_document(pdf_path, [&](const Document &doc) { objnum = doc.page(page_1based).objnum(); });
  return objnum;
}

int content_page_for(const std::string &pdf_path, ContentReader &reader, int page_1based) {
  return content_page_for_objnum(reader, model_page_objnum(pdf_path, page_1based), page_1based);
}

int content_page_for_objnum(ContentReader &reader, int objnum, int page_1based) {
  if (objnum <= 0) {
    return 0;
  }
  // The usual case first: both libraries list the page at the same position.
  if (page_1based <= reader.page_count() && reader.page_objnum(page_1based) == objnum) {
    return page_1based;
  }
  // When the positions differ, all reader pages are scanned and the first one with that object
  // number is used.
  for (int i = 1; i <= reader.page_count(); ++i) {
    if (reader.page_objnum(i) == objnum) {
      return i;
    }
  }
  return 0;
}

} // namespace zelvora::pdf
