/*
 * Builds the lookup section in two passes. First it reads the failed checks from the validator
 * report and collects, from their contexts, the object numbers, pages and annotation indices to
 * resolve, each set capped. Then it resolves each of them through the pdf resolvers into JSON
 * objects keyed by decimal strings. With no report the sets stay empty, so only the first heading
 * is looked up.
 */
#include "view_lookup_cache.hpp"

#include "pdf/page_text_resolver.hpp"
#include "pdf/struct_element_resolver.hpp"
#include "verapdf_result_summary.hpp"

#include <filesystem>
#include <map>
#include <set>

namespace zelvora::services {

namespace {

Json text_or_null(const std::optional<std::string> &text) {
  return text ? Json(*text) : Json(nullptr);
}

Json optional_int(const std::optional<int> &value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

Json unavailable_view_lookup_cache(const std::string &reason) {
  return {{"available", false},
          {"struct_elements", Json::object()},
          {"headings", Json::object()},
          {"first_heading", nullptr},
          {"form_fields", Json::object()},
          {"page_fonts", Json::object()},
          {"page_texts", Json::object()},
          {"annotation_texts", Json::object()},
          {"contexts_considered", 0},
          {"truncated", false},
          {"error", reason}};
}

Json build_view_lookup_cache(const std::string &pdf_path, const std::string &xml_path) {
  // Starting from the unavailable record gives every key its empty default. Removing `error`
  // leaves only the keys of a built section.
  Json cache = unavailable_view_lookup_cache("");
  cache.erase("error");
  std::vector<FailedCheckRecord> failed;
  std::error_code ec;
  // A missing report is not an error: the failed list simply stays empty.
  if (!xml_path.empty() && std::filesystem::is_regular_file(xml_path, ec)) {
    failed = parse_failed_checks_from_file(xml_path);
  }
  // Only the first checks up to the cap are scanned. For example, 25000 failed checks give
  // contexts_considered 20000 and truncated true.
  bool truncated = failed.size() > VIEW_LOOKUP_MAX_CONTEXTS;
  if (truncated) {
    failed.resize(VIEW_LOOKUP_MAX_CONTEXTS);
  }

  // Ordered by object number, so elements are resolved in ascending order.
  std::map<int, std::string> elements; // object number -> the first context naming it
  std::set<int> headings, forms, font_pages;
  std::set<std::pair<int, int>> annotations;
  for (const auto &check : failed) {
    const std::string &context = check.context;
    if (const auto id = pdf::extract_struct_object_id(context)) {
      // Once the element cap is reached, a repeat of a held number is ignored, but a new number
      // sets truncated. The heading, page and annotation caps below drop entries without setting
      // it.
      if (elements.size() < VIEW_LOOKUP_MAX_ELEMENTS) {
        // emplace succeeds only for the first context naming a number, so the form test looks at
        // that first context alone.
        if (elements.emplace(id->num, context).second &&
            context.find(" SEForm") != std::string::npos) {
          forms.insert(id->num);
        }
      } else if (!elements.count(id->num)) {
        truncated = true;
      }
    }
    if (const auto id = pdf::extract_heading_object_id(context);
        id && headings.size() < VIEW_LOOKUP_MAX_ELEMENTS) {
      headings.insert(id->num);
    }
    if (const auto page = check.page_1based()) {
      // rfind at position 0 is a prefix test on the clause, so 7.21 and its subclauses qualify.
      if (check.clause.rfind("7.21", 0) == 0 && font_pages.size() < VIEW_LOOKUP_MAX_PAGES) {
        font_pages.insert(*page);
      }
      // An annotation index is kept only when its check names a page, since the key needs both.
      if (const auto index = pdf::parse_annots_index(context);
          index && annotations.size() < VIEW_LOOKUP_MAX_ANNOTATIONS) {
        annotations.emplace(*page, *index);
      }
    }
  }

  // Every resolver keeps its reader and page caches for the whole run, so the document is
  // opened once per resolver, whatever the number of lookups.
  for (const auto &[num, context] : elements) {
    Json entry = {{"page", nullptr}, {"text", nullptr}};
    if (const auto found = pdf::resolve_struct_page_and_text(pdf_path, context)) {
      entry = {{"page", found->page}, {"text", text_or_null(found->text)}};
    }
    cache["struct_elements"][std::to_string(num)] = std::move(entry);
  }
  for (const int num : forms) {
    cache["form_fields"][std::to_string(num)] =
        optional_int(pdf::resolve_struct_element_page(pdf_path, num));
  }
  for (const int num : headings) {
    // An unresolved heading is left out, while an unresolved structure element still gets an entry
    // with null page and text.
    if (const auto heading = pdf::resolve_heading_text(pdf_path, num)) {
      cache["headings"][std::to_string(num)] = {{"page_1based", optional_int(heading->page_1based)},
                                                {"text", text_or_null(heading->text)},
                                                {"lookup_status", heading->lookup_status}};
    }
  }
  if (const auto first = pdf::resolve_first_heading(pdf_path)) {
    cache["first_heading"] = {{"page_1based", optional_int(first->page_1based)},
                              {"text", text_or_null(first->text)},
                              {"resolved_tag", text_or_null(first->resolved_tag)},
                              {"raw_tag", text_or_null(first->raw_tag)}};
  }
  for (const int page : font_pages) {
    Json fonts = Json::object();
    for (const auto &[font, sample] : pdf::page_font_samples(pdf_path, page)) {
      fonts[font] = sample;
    }
    cache["page_fonts"][std::to_string(page)] = std::move(fonts);
  }
  // Page texts are taken for the same pages as the fonts, not for every page a check names.
  for (const int page : font_pages) {
    cache["page_texts"][std::to_string(page)] =
        text_or_null(pdf::find_any_page_text(pdf_path, page));
  }
  for (const auto &[page, index] : annotations) {
    if (const auto text = pdf::resolve_annotation_text(pdf_path, page, index)) {
      cache["annotation_texts"][std::to_string(page) + ":" + std::to_string(index)] = *text;
    }
  }
  // This is the count after truncation, at most the context cap.
  cache["contexts_considered"] = failed.size();
  cache["truncated"] = truncated;
  cache["available"] = true;
  return cache;
}

} // namespace zelvora::services
