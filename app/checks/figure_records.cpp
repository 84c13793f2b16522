/*
 * Turns the PDF layer's figure index and figure diagnosis into JSON records. diagnose_pdf runs the
 * diagnosis on a path and hands the result straight to figure_diagnosis_record, so both give the
 * same record shape.
 */
#include "figure_records.hpp"

namespace zelvora::services {

Json figure_index_to_json(const pdf::FigureIndex &index) {
  Json out = Json::object();
  for (const auto &[objnum, place] : index) {
    // JSON keys must be strings, so the object number is written in decimal. Each value is a
    // two-element array whose index slot is null when the place has no index: object 12 on page 3
    // with no index gives "12": [3, null].
    out[std::to_string(objnum)] = Json::array({place.page, json_or_null(place.index)});
  }
  return out;
}

Json figure_diagnosis_record(const pdf::FigureIndexDiagnosis &diagnosis) {
  Json out = Json::object();
  if (diagnosis.total_pages) {
    out["total_pages"] = *diagnosis.total_pages;
  }
  // An error ends the record early, so a failed diagnosis carries at most total_pages and error
  // and none of the counts below.
  if (diagnosis.error) {
    out["error"] = *diagnosis.error;
    return out;
  }
  out["walk_figures_total"] = diagnosis.walk_figures_total;
  out["walk_figures_with_page"] = diagnosis.walk_figures_with_page;
  out["parent_tree_entries"] = diagnosis.parent_tree_entries;
  out["resolved_total"] = diagnosis.resolved_total;
  Json unresolved = Json::array();
  for (const pdf::UnresolvedFigure &figure : diagnosis.unresolved) {
    Json chain = Json::array();
    for (const auto &[idnum, type] : figure.ancestor_chain) {
      chain.push_back(Json{{"idnum", idnum}, {"type", type}});
    }
    unresolved.push_back(Json{{"object_id", figure.object_id},
                              {"ancestor_chain", std::move(chain)},
                              {"k_child_types", figure.k_child_types},
                              {"has_own_pg", figure.has_own_pg},
                              {"k_has_mcr_or_objr_pg", figure.k_has_mcr_or_objr_pg},
                              {"in_parent_tree_map", figure.in_parent_tree_map},
                              {"ancestor_in_parent_tree_map", figure.ancestor_in_parent_tree_map}});
  }
  // The count is read before the array is moved into the record below, because after the move the
  // local array no longer holds the entries.
  out["unresolved_count"] = unresolved.size();
  out["unresolved"] = std::move(unresolved);
  if (diagnosis.parent_tree_error) {
    out["parent_tree_error"] = *diagnosis.parent_tree_error;
  }
  return out;
}

Json diagnose_pdf(const std::string &pdf_path) {
  return figure_diagnosis_record(pdf::diagnose_figure_index(pdf_path));
}

} // namespace zelvora::services
