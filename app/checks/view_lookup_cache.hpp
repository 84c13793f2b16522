#pragma once
// What the finding views need from the PDF, computed once in the analysis worker (the service
// never opens a PDF): for every structure element, heading, form element, page and annotation
// named by a failed check of the validator report, its page and readable text; the fonts of
// the pages named by font checks; the document's first heading. Bounded by the caps below.

#include "util/json.hpp"

#include <string>

namespace zelvora::services {

inline constexpr size_t VIEW_LOOKUP_MAX_CONTEXTS = 20000;
inline constexpr size_t VIEW_LOOKUP_MAX_ELEMENTS = 2000;
inline constexpr size_t VIEW_LOOKUP_MAX_PAGES = 500;
inline constexpr size_t VIEW_LOOKUP_MAX_ANNOTATIONS = 2000;

// The section `view_lookup_cache`, for the failed checks of the kept validator report:
//   "struct_elements" {objnum: {page, text}}   element named at the end of a context
//   "heading_elements" {objnum: {page, text}}  heading named in a 7.4.2 context
//   "headings" {objnum: {page_1based, text, lookup_status}}  last element of a 7.4.2 context
//   "first_heading" {page_1based, text, resolved_tag, raw_tag} or null
//   "form_fields" {objnum: page}               7.18.4 elements, through their widget
//   "page_fonts" {page: {font: sample}}         pages of font checks (7.21.x)
//   "font_samples" {"page|font": text}         sample, else context, of the hinted font
//   "page_texts" {page: text}                  start and end text of font and form pages
//   "annotation_texts" {"page:index": text}
//   "untagged_regions" {page: [text]}           untagged text regions of 7.1 pages
//   "content_item_types" {"page:mcid:index": "text" | "image" | "path" | null}
//   "contexts_considered", "truncated", "available".
// `xml_path` is the kept validator report; without it only the first heading is looked up.
Json build_view_lookup_cache(const std::string &pdf_path, const std::string &xml_path);

// The section when it could not be built.
Json unavailable_view_lookup_cache(const std::string &reason);

} // namespace zelvora::services
