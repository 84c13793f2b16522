#include "view_lookup_cache.hpp"

#include "pdf/content_item_text_extractor.hpp"
#include "pdf/page_text_resolver.hpp"
#include "pdf/struct_element_resolver.hpp"
#include "verapdf/verapdf_result_summary.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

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
          {"truncated_kinds", Json::array()},
          {"error", reason}};
}

Json build_view_lookup_cache(const std::string &pdf_path, const std::string &xml_path) {
  Json cache = unavailable_view_lookup_cache("");
  cache.erase("error");
  std::vector<FailedCheckRecord> failed;
  std::error_code ec;
  if (!xml_path.empty() && std::filesystem::is_regular_file(xml_path, ec)) {
    failed = parse_failed_checks_from_file(xml_path);
  }
  // What a cap left out, by kind, so that a card can say which of its places were not
  // looked up instead of showing them silently without page or text.
  std::set<std::string> cut;
  if (failed.size() > VIEW_LOOKUP_MAX_CONTEXTS) {
    cut.insert("contexts");
    failed.resize(VIEW_LOOKUP_MAX_CONTEXTS);
  }

  std::map<int, std::string> elements; // object number -> the first context naming it
  std::map<int, std::string> heading_contexts, form_contexts;
  std::set<int> headings, font_pages, text_pages;
  std::set<std::pair<int, std::string>> fonts; // (page, font named by the hint)
  std::set<std::pair<int, int>> annotations;
  std::set<std::tuple<int, int, int>> content_items; // (page, MCID, content-item index)
  for (const auto &check : failed) {
    const std::string &context = check.context;
    const std::string clause = check.clause;
    const std::optional<int> page = check.page_1based();
    const std::string hint = extract_context_hint(context).value_or("");
    if (const auto id = pdf::extract_struct_object_id(context)) {
      if (elements.size() < VIEW_LOOKUP_MAX_ELEMENTS) {
        elements.emplace(id->num, context);
        if (clause.rfind("7.18.4", 0) == 0) {
          form_contexts.emplace(id->num, context);
        }
      } else if (!elements.count(id->num)) {
        cut.insert("struct_elements");
      }
    }
    if (clause == "7.4.2") {
      if (const auto id = pdf::extract_heading_object_id(context)) {
        if (heading_contexts.size() < VIEW_LOOKUP_MAX_ELEMENTS) {
          heading_contexts.emplace(id->num, context);
        } else if (!heading_contexts.count(id->num)) {
          cut.insert("headings");
        }
      }
      if (const auto num = pdf::extract_heading_obj_id(context)) {
        if (headings.size() < VIEW_LOOKUP_MAX_ELEMENTS) {
          headings.insert(*num);
        } else if (!headings.count(*num)) {
          cut.insert("headings");
        }
      }
    }
    if (!page) {
      continue;
    }
    if (clause.rfind("7.21", 0) == 0) {
      if (font_pages.size() < VIEW_LOOKUP_MAX_PAGES) {
        font_pages.insert(*page);
        text_pages.insert(*page);
        if (auto font = font_name_from_hint(hint)) {
          fonts.emplace(*page, *font);
        }
      } else if (!font_pages.count(*page)) {
        cut.insert("pages");
      }
    }
    if (clause.rfind("7.18.4", 0) == 0) {
      if (text_pages.size() < VIEW_LOOKUP_MAX_PAGES) {
        text_pages.insert(*page);
      } else if (!text_pages.count(*page)) {
        cut.insert("pages");
      }
    }
    if (const auto index = pdf::parse_annots_index(hint.empty() ? context : hint)) {
      if (annotations.size() < VIEW_LOOKUP_MAX_ANNOTATIONS) {
        annotations.emplace(*page, *index);
      } else if (!annotations.count({*page, *index})) {
        cut.insert("annotations");
      }
    }
    if (hint.find("contentItem") != std::string::npos) {
      const auto mcid = pdf::parse_mcid_from_hint(hint);
      const auto item = pdf::parse_contentitem_index_from_hint(hint);
      if (mcid && item) {
        if (content_items.size() < VIEW_LOOKUP_MAX_ANNOTATIONS) {
          content_items.emplace(*page, *mcid, *item);
        } else if (!content_items.count({*page, *mcid, *item})) {
          cut.insert("content_items");
        }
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
  for (const auto &[num, context] : heading_contexts) {
    Json entry = {{"page", nullptr}, {"text", nullptr}};
    if (const auto found = pdf::resolve_heading_page_and_text(pdf_path, context)) {
      entry = {{"page", found->page}, {"text", text_or_null(found->text)}};
    }
    cache["heading_elements"][std::to_string(num)] = std::move(entry);
  }
  for (const auto &[num, context] : form_contexts) {
    cache["form_fields"][std::to_string(num)] =
        optional_int(pdf::resolve_form_tag_page_from_context(pdf_path, context));
  }
  for (const int num : headings) {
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
    Json samples = Json::object();
    for (const auto &[font, sample] : pdf::page_font_samples(pdf_path, page)) {
      samples[font] = sample;
    }
    cache["page_fonts"][std::to_string(page)] = std::move(samples);
  }
  for (const auto &[page, font] : fonts) {
    auto sample = pdf::find_font_sample(pdf_path, page, font);
    if (!sample) {
      sample = pdf::find_font_context(pdf_path, page, font);
    }
    cache["font_samples"][std::to_string(page) + "|" + font] = text_or_null(sample);
  }
  for (const int page : text_pages) {
    cache["page_texts"][std::to_string(page)] =
        text_or_null(pdf::find_any_page_text(pdf_path, page));
  }
  for (const auto &[page, index] : annotations) {
    if (const auto text = pdf::resolve_annotation_text(pdf_path, page, index)) {
      cache["annotation_texts"][std::to_string(page) + ":" + std::to_string(index)] = *text;
    }
  }
  for (const auto &[page, mcid, item] : content_items) {
    cache["content_item_types"]
         [std::to_string(page) + ":" + std::to_string(mcid) + ":" + std::to_string(item)] =
             text_or_null(pdf::extract_contentitem_type(pdf_path, page, mcid, item));
  }
  cache["contexts_considered"] = failed.size();
  cache["truncated"] = !cut.empty();
  cache["truncated_kinds"] = Json(std::vector<std::string>(cut.begin(), cut.end()));
  cache["available"] = true;
  return cache;
}

} // namespace zelvora::services
