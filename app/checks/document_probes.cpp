/*
 * Turns the results of three PDF probes into the JSON records the report stores: the render health
 * check, the level-4 scan facts and the outline scan. Each function runs its probe, or takes a
 * result already made, and copies the fields into the record. Optional fields are added only when
 * they hold a value, so the set of keys can vary between documents.
 */
#include "document_probes.hpp"

namespace zelvora::services {

Json render_health_record(const pdf::RenderHealth &health) {
  Json record = Json::object();
  record["loadable"] = health.loadable;
  Json rendered = Json::array();
  for (const int page : health.pages_rendered) {
    rendered.push_back(page);
  }
  record["pages_rendered"] = std::move(rendered);
  Json failed = Json::array();
  for (const pdf::RenderFailure &f : health.pages_failed) {
    failed.push_back(Json{{"page", f.page}, {"error", f.error}});
  }
  record["pages_failed"] = std::move(failed);
  // An empty reason becomes null rather than being left out.
  record["reason"] = json_or_null(health.reason);
  // renderer_diagnostic and decode_warnings appear only when present, so readers must allow for
  // missing keys.
  if (health.renderer_diagnostic) {
    record["renderer_diagnostic"] = *health.renderer_diagnostic;
  }
  record["page_count"] = health.page_count;
  if (!health.decode_warnings.empty()) {
    record["decode_warnings"] = health.decode_warnings;
  }
  return record;
}

Json probe_pdf_health(const std::string &pdf_path) {
  return render_health_record(pdf::probe_render_health(pdf_path));
}

Json level4_scan_facts(const std::string &pdf_path) {
  const pdf::Level4ScanFacts facts = pdf::scan_level4_facts(pdf_path);
  return {{"available", facts.available},
          {"only_form_default_fonts_not_embedded", facts.only_form_default_fonts_not_embedded},
          {"only_annotations_without_description", facts.only_annotations_without_description}};
}

Json outlines_summary(const std::string &pdf_path) {
  const pdf::OutlineFacts facts = pdf::scan_outlines(pdf_path);
  // Unavailable facts give null values together with the error. Available facts turn a missing
  // has_outlines into false and a missing depth into 0.
  if (!facts.available) {
    return {{"available", false},
            {"has_outlines", nullptr},
            {"max_depth", nullptr},
            {"error", facts.error}};
  }
  return {{"available", true},
          {"has_outlines", facts.has_outlines.value_or(false)},
          {"max_depth", facts.max_depth.value_or(0)}};
}

} // namespace zelvora::services
