/*
 * Precomputes into one JSON section the page and text lookups that the finding views need from a
 * PDF. build_view_lookup_cache reads the failed checks from the validator report and passes each
 * one to LookupPlan::add. add sorts object numbers, pages, fonts, annotations and content items
 * into capped sets, and records in `cut` every kind a cap dropped. The three look_up_* passes then
 * resolve those sets against the PDF and write keyed entries into the cache. The result starts
 * from the unavailable skeleton, so every standard key exists even when nothing was looked up.
 */
#include "view_lookup_cache.hpp"

#include "checks/extra_checks/artifact_in_body.hpp"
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
          {"untagged_regions", Json::object()},
          {"contexts_considered", 0},
          {"truncated", false},
          {"truncated_kinds", Json::array()},
          {"error", reason}};
}

namespace {

// What the cards will look up, collected from the failed checks' contexts within the caps;
// `cut` names the kinds a cap left places out of, so that a card can say which of its places
// were not looked up instead of showing them silently without page or text.
struct LookupPlan {
  std::map<int, std::string> elements; // object number -> the first context naming it
  // These follow the same first-context-wins rule as `elements`, since emplace keeps an existing
  // entry; form contexts come only from 7.18.4 clauses.
  std::map<int, std::string> heading_contexts, form_contexts;
  std::set<int> headings, font_pages, text_pages, untagged_pages;
  std::set<std::pair<int, std::string>> fonts; // (page, font named by the hint)
  std::set<std::pair<int, int>> annotations;
  std::set<std::tuple<int, int, int>> content_items; // (page, MCID, content-item index)
  std::set<std::string> cut;

  void add(const FailedCheckRecord &check) {
    const std::string &context = check.context;
    const std::string &clause = check.clause;
    // An absent hint becomes the empty string; add_page_places then parses the annotation index
    // from the whole context instead.
    const std::string hint = extract_context_hint(context).value_or("");
    add_elements(context, clause);
    if (clause == "7.4.2") {
      add_headings(context);
    }
    // Page-bound places are only collected for checks that carry a 1-based page.
    if (const std::optional<int> page = check.page_1based()) {
      add_page_places(*page, clause, context, hint);
    }
  }

private:
  // Adds `key` to `set` unless the set is full; a key left out marks its kind as cut.
  template <class Set, class Key>
  void within_cap(Set &set, size_t cap, const Key &key, const char *kind) {
    // A key already in a full set is no loss, so only a new key marks the kind: a full page set
    // that holds page 3 ignores another page 3 silently.
    if (set.size() < cap) {
      set.insert(key);
    } else if (!set.count(key)) {
      cut.insert(kind);
    }
  }

  void add_elements(const std::string &context, const std::string &clause) {
    const auto id = pdf::extract_struct_object_id(context);
    if (!id) {
      return;
    }
    // Forms share the element cap: once `elements` is full, no new form context is added either.
    if (elements.size() < VIEW_LOOKUP_MAX_ELEMENTS) {
      elements.emplace(id->num, context);
      if (clause.rfind("7.18.4", 0) == 0) {
        form_contexts.emplace(id->num, context);
      }
    } else if (!elements.count(id->num)) {
      cut.insert("struct_elements");
    }
  }

  void add_headings(const std::string &context) {
    // Two extractors feed two structures. Each is capped at the element limit on its own, and both
    // report a cut as headings.
    if (const auto id = pdf::extract_heading_object_id(context)) {
      if (heading_contexts.size() < VIEW_LOOKUP_MAX_ELEMENTS) {
        heading_contexts.emplace(id->num, context);
      } else if (!heading_contexts.count(id->num)) {
        cut.insert("headings");
      }
    }
    if (const auto num = pdf::extract_heading_obj_id(context)) {
      within_cap(headings, VIEW_LOOKUP_MAX_ELEMENTS, *num, "headings");
    }
  }

  void add_page_places(int page, const std::string &clause, const std::string &context,
                       const std::string &hint) {
    if (clause.rfind("7.21", 0) == 0) {
      // Font pages also become text pages here, under the font-page cap. A font is recorded only
      // when the hint names one.
      if (font_pages.size() < VIEW_LOOKUP_MAX_PAGES) {
        font_pages.insert(page);
        text_pages.insert(page);
        if (auto font = font_name_from_hint(hint)) {
          fonts.emplace(page, *font);
        }
      } else if (!font_pages.count(page)) {
        cut.insert("pages");
      }
    }
    if (clause.rfind("7.18.4", 0) == 0) {
      within_cap(text_pages, VIEW_LOOKUP_MAX_PAGES, page, "pages");
    }
    // Untagged regions are gathered only for the exact clause 7.1, not its subclauses.
    if (clause == "7.1") {
      within_cap(untagged_pages, VIEW_LOOKUP_MAX_PAGES, page, "untagged_regions");
    }
    if (const auto index = pdf::parse_annots_index(hint.empty() ? context : hint)) {
      within_cap(annotations, VIEW_LOOKUP_MAX_ANNOTATIONS, std::pair{page, *index}, "annotations");
    }
    // A content item needs both an MCID and an item index in the hint, and content items share the
    // annotation cap.
    if (hint.find("contentItem") != std::string::npos) {
      const auto mcid = pdf::parse_mcid_from_hint(hint);
      const auto item = pdf::parse_contentitem_index_from_hint(hint);
      if (mcid && item) {
        within_cap(content_items, VIEW_LOOKUP_MAX_ANNOTATIONS, std::tuple{page, *mcid, *item},
                   "content_items");
      }
    }
  }
};

// An unresolved element still gets an entry, with null page and text.
Json page_and_text(const std::optional<pdf::PageAndText> &found) {
  if (!found) {
    return {{"page", nullptr}, {"text", nullptr}};
  }
  return {{"page", found->page}, {"text", text_or_null(found->text)}};
}

// Pages and texts of the structure elements, headings and form fields.
void look_up_elements(const std::string &pdf_path, const LookupPlan &plan, Json &cache) {
  for (const auto &[num, context] : plan.elements) {
    cache["struct_elements"][std::to_string(num)] =
        page_and_text(pdf::resolve_struct_page_and_text(pdf_path, context));
  }
  for (const auto &[num, context] : plan.heading_contexts) {
    cache["heading_elements"][std::to_string(num)] =
        page_and_text(pdf::resolve_heading_page_and_text(pdf_path, context));
  }
  for (const auto &[num, context] : plan.form_contexts) {
    cache["form_fields"][std::to_string(num)] =
        optional_int(pdf::resolve_form_tag_page_from_context(pdf_path, context));
  }
  // Headings the resolver cannot find get no entry at all, unlike struct_elements.
  for (const int num : plan.headings) {
    if (const auto heading = pdf::resolve_heading_text(pdf_path, num)) {
      cache["headings"][std::to_string(num)] = {{"page_1based", optional_int(heading->page_1based)},
                                                {"text", text_or_null(heading->text)},
                                                {"lookup_status", heading->lookup_status}};
    }
  }
  // The first heading is looked up even with an empty plan; when none is found, the skeleton's
  // null stays.
  if (const auto first = pdf::resolve_first_heading(pdf_path)) {
    cache["first_heading"] = {{"page_1based", optional_int(first->page_1based)},
                              {"text", text_or_null(first->text)},
                              {"resolved_tag", text_or_null(first->resolved_tag)},
                              {"raw_tag", text_or_null(first->raw_tag)}};
  }
}

// Font samples and page texts of the pages named.
void look_up_pages(const std::string &pdf_path, const LookupPlan &plan, Json &cache) {
  for (const int page : plan.font_pages) {
    Json samples = Json::object();
    for (const auto &[font, sample] : pdf::page_font_samples(pdf_path, page)) {
      samples[font] = sample;
    }
    cache["page_fonts"][std::to_string(page)] = std::move(samples);
  }
  // Keys join page and font name with a bar, so page 3 and font F1 give "3|F1". A missing sample
  // falls back to the font's context text, then to null.
  for (const auto &[page, font] : plan.fonts) {
    auto sample = pdf::find_font_sample(pdf_path, page, font);
    if (!sample) {
      sample = pdf::find_font_context(pdf_path, page, font);
    }
    cache["font_samples"][std::to_string(page) + "|" + font] = text_or_null(sample);
  }
  for (const int page : plan.text_pages) {
    cache["page_texts"][std::to_string(page)] =
        text_or_null(pdf::find_any_page_text(pdf_path, page));
  }
}

// Texts of the annotations and kinds of the content items named.
void look_up_page_objects(const std::string &pdf_path, const LookupPlan &plan, Json &cache) {
  for (const auto &[page, index] : plan.annotations) {
    if (const auto text = pdf::resolve_annotation_text(pdf_path, page, index)) {
      cache["annotation_texts"][std::to_string(page) + ":" + std::to_string(index)] = *text;
    }
  }
  // Untagged regions are resolved in one call for all collected pages, and the call is skipped
  // when there are none.
  if (!plan.untagged_pages.empty()) {
    for (auto &[page, regions] : untagged_text_regions_by_page(pdf_path, plan.untagged_pages)) {
      cache["untagged_regions"][std::to_string(page)] = std::move(regions);
    }
  }
  // Page 2, MCID 7 and item 0 give the key "2:7:0"; an unknown kind is stored as null.
  for (const auto &[page, mcid, item] : plan.content_items) {
    cache["content_item_types"]
         [std::to_string(page) + ":" + std::to_string(mcid) + ":" + std::to_string(item)] =
             text_or_null(pdf::extract_contentitem_type(pdf_path, page, mcid, item));
  }
}

} // namespace

Json build_view_lookup_cache(const std::string &pdf_path, const std::string &xml_path) {
  // Starting from the unavailable skeleton keeps every standard key present; only `error` is
  // dropped.
  Json cache = unavailable_view_lookup_cache("");
  cache.erase("error");
  std::vector<FailedCheckRecord> failed;
  std::error_code ec;
  // The error_code overload stops a missing or unreachable report from throwing; the plan then
  // stays empty.
  if (!xml_path.empty() && std::filesystem::is_regular_file(xml_path, ec)) {
    failed = parse_failed_checks_from_file(xml_path);
  }
  LookupPlan plan;
  // Contexts past the cap are dropped in report order and recorded as the kind "contexts".
  if (failed.size() > VIEW_LOOKUP_MAX_CONTEXTS) {
    plan.cut.insert("contexts");
    failed.resize(VIEW_LOOKUP_MAX_CONTEXTS);
  }
  for (const auto &check : failed) {
    plan.add(check);
  }
  // Every resolver keeps its reader and page caches for the whole run, so the document is
  // opened once per resolver, whatever the number of lookups.
  look_up_elements(pdf_path, plan, cache);
  look_up_pages(pdf_path, plan, cache);
  look_up_page_objects(pdf_path, plan, cache);
  // This counts only the kept contexts, so it never exceeds VIEW_LOOKUP_MAX_CONTEXTS.
  cache["contexts_considered"] = failed.size();
  cache["truncated"] = !plan.cut.empty();
  // `cut` is a std::set, so the kinds come out sorted and without repeats.
  cache["truncated_kinds"] = Json(std::vector<std::string>(plan.cut.begin(), plan.cut.end()));
  cache["available"] = true;
  return cache;
}

} // namespace zelvora::services
