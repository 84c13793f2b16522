#include "bmuv_heuristics.hpp"

#include <functional>

namespace zelvora::services {

namespace {

// A detector's findings, or none when it fails.
Json guarded_findings(const std::function<Json()> &detect) {
  try {
    Json found = detect();
    return found.is_array() ? found : Json::array();
  } catch (...) {
    return Json::array();
  }
}

Json findings_section(Json findings) {
  Json section = Json::object();
  section["available"] = true;
  section["finding_count"] = findings.size();
  section["findings"] = std::move(findings);
  return section;
}

} // namespace

Json bmuv_sections(const Json &mvp_report) {
  Json sections = Json::object();
  sections["bmuv_repeated_running_content"] = findings_section(
      guarded_findings([&] { return detect_repeated_running_content(mvp_report); }));

  Json title = nullptr;
  try {
    title = detect_title_as_h1(mvp_report);
  } catch (...) {
    title = nullptr;
  }
  sections["bmuv_title_h1_check"] = Json::object();
  sections["bmuv_title_h1_check"]["available"] = true;
  sections["bmuv_title_h1_check"]["finding"] = title.is_object() ? std::move(title) : Json(nullptr);

  sections["bmuv_note_check"] =
      findings_section(guarded_findings([&] { return detect_aggregated_notes(mvp_report); }));
  sections["bmuv_footnote_structure_check"] = findings_section(
      guarded_findings([&] { return detect_footnote_structure_issues(mvp_report); }));

  bool toc_present = false;
  Json toci_without_link = Json::array();
  try {
    Json toc = detect_toc_without_links(mvp_report);
    if (toc.is_object() && toc["toci_without_link"].is_array()) {
      toc_present = json_member(toc, "toc_present") == true;
      toci_without_link = std::move(toc["toci_without_link"]);
    }
  } catch (...) {
    toc_present = false;
    toci_without_link = Json::array();
  }
  Json toc_section = Json::object();
  toc_section["available"] = true;
  toc_section["toc_present"] = toc_present;
  const size_t toc_findings = toci_without_link.size();
  toc_section["toci_without_link"] = std::move(toci_without_link);
  toc_section["finding_count"] = toc_findings;
  sections["bmuv_toc_link_check"] = std::move(toc_section);

  Json figures = Json::array();
  Json tables = Json::array();
  try {
    figures = detect_figure_without_container(mvp_report);
    for (Json &f : detect_caption_far_from_partner(mvp_report, "Figure")) {
      figures.push_back(std::move(f));
    }
    tables = detect_table_without_container(mvp_report);
    for (Json &f : detect_caption_far_from_partner(mvp_report, "Table")) {
      tables.push_back(std::move(f));
    }
  } catch (...) {
    figures = Json::array();
    tables = Json::array();
  }
  sections["bmuv_figure_container_check"] = findings_section(std::move(figures));
  sections["bmuv_table_container_check"] = findings_section(std::move(tables));

  sections["bmuv_language_check"] = findings_section(
      guarded_findings([&] { return detect_foreign_language_passages(mvp_report); }));
  return sections;
}

} // namespace zelvora::services
