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

// The section `view_lookup_cache`: {"available", "struct_elements" {objnum: {page, text}},
// "headings" {objnum: {page_1based, text, lookup_status}}, "first_heading",
// "form_fields" {objnum: page}, "page_fonts" {page: {font: sample}} and "page_texts"
// {page: start and end of its text} for the pages of font checks, "annotation_texts" {"page:index": text}, "contexts_considered", "truncated"}.
// `xml_path` is the kept validator report; without it only the first heading is looked up.
Json build_view_lookup_cache(const std::string &pdf_path, const std::string &xml_path);

// The section when it could not be built.
Json unavailable_view_lookup_cache(const std::string &reason);

} // namespace zelvora::services
