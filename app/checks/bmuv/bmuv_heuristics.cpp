/*
 * Collects the findings of every BMUV structure detector into one object of named sections. Most
 * detectors are wrapped by findings_section, which turns a detector that throws a std::exception
 * into a section marked unavailable with its message. The title and table-of-contents checks have
 * their own try blocks because their sections have other fields. The figure guard also fills the
 * table findings through a captured variable, so the table section is built after it and copies
 * the figure section when that guard failed.
 */
#include "bmuv_heuristics.hpp"

#include <functional>

namespace zelvora::services {

namespace {

// A detector's section: its findings, or (when it fails) unavailable with the reason, so that a
// detector that did not run never reads as "nothing found".
Json findings_section(const std::function<Json()> &detect) {
  Json section = Json::object();
  try {
    Json found = detect();
    // A result that is not a list counts as no findings, so finding_count is 0 rather than the
    // size of some other value.
    if (!found.is_array()) {
      found = Json::array();
    }
    section["available"] = true;
    section["finding_count"] = found.size();
    section["findings"] = std::move(found);
  } catch (const std::exception &e) {
    section = {{"available", false},
               {"finding_count", 0},
               {"findings", Json::array()},
               {"error", std::string("Heuristik fehlgeschlagen: ") + e.what()}};
  }
  return section;
}

} // namespace

Json bmuv_sections(const Json &mvp_report) {
  Json sections = Json::object();
  sections["bmuv_repeated_running_content"] =
      findings_section([&] { return detect_repeated_running_content(mvp_report); });

  try {
    Json title = detect_title_as_h1(mvp_report);
    // Any result that is not an object is stored as a null finding.
    sections["bmuv_title_h1_check"] = {{"available", true},
                                       {"finding", title.is_object() ? title : Json(nullptr)}};
  } catch (const std::exception &e) {
    sections["bmuv_title_h1_check"] = {
        {"available", false}, {"finding", nullptr}, {"error", e.what()}};
  }

  sections["bmuv_note_check"] =
      findings_section([&] { return detect_aggregated_notes(mvp_report); });
  sections["bmuv_footnote_structure_check"] =
      findings_section([&] { return detect_footnote_structure_issues(mvp_report); });

  try {
    Json toc = detect_toc_without_links(mvp_report);
    // The count comes from the unlinked entries only: a result without a toci_without_link list
    // gives an empty list and a count of 0, whatever toc_present says.
    Json unlinked = toc.is_object() && toc["toci_without_link"].is_array()
                        ? toc["toci_without_link"]
                        : Json::array();
    const size_t count = unlinked.size();
    sections["bmuv_toc_link_check"] = {{"available", true},
                                       {"toc_present", json_member(toc, "toc_present") == true},
                                       {"toci_without_link", std::move(unlinked)},
                                       {"finding_count", count}};
  } catch (const std::exception &e) {
    sections["bmuv_toc_link_check"] = {{"available", false},
                                       {"toc_present", false},
                                       {"toci_without_link", Json::array()},
                                       {"finding_count", 0},
                                       {"error", e.what()}};
  }

  // The container and far-caption detectors share one guard.
  Json tables = Json::array();
  // The lambda assigns the table findings to `tables` as a side effect, so the table section below
  // depends on this call having run first. Example: if detect_table_without_container throws, the
  // figure section becomes unavailable with that error, and the else branch copies it, error
  // included, into the table section.
  sections["bmuv_figure_container_check"] = findings_section([&] {
    Json figures = detect_figure_without_container(mvp_report);
    for (Json &f : detect_caption_far_from_partner(mvp_report, "Figure")) {
      figures.push_back(std::move(f));
    }
    tables = detect_table_without_container(mvp_report);
    for (Json &f : detect_caption_far_from_partner(mvp_report, "Table")) {
      tables.push_back(std::move(f));
    }
    return figures;
  });
  if (sections["bmuv_figure_container_check"]["available"] == true) {
    // findings_section is reused here to give the gathered table list the same {available,
    // finding_count, findings} shape.
    sections["bmuv_table_container_check"] = findings_section([&] { return tables; });
  } else {
    sections["bmuv_table_container_check"] = sections["bmuv_figure_container_check"];
  }

  sections["bmuv_language_check"] =
      findings_section([&] { return detect_foreign_language_passages(mvp_report); });
  return sections;
}

} // namespace zelvora::services
