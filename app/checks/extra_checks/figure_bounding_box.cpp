/*
 * Reports Figure structure elements that carry no bounding box, and wraps the result as a JSON
 * section. The walk visits the structure elements, ignores anything whose resolved type is not
 * Figure, and accepts a BBox found on the element, in its layout attributes or through the
 * catalog's ClassMap. Each remaining Figure becomes a finding with its page and a short text.
 * figure_bbox_section turns any exception, the cycle check included, into an unavailable section.
 */
#include "figure_bounding_box.hpp"

#include "pdf/document_cache.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "checks/structure_check_support.hpp"

#include <stdexcept>

namespace zelvora::services {

std::vector<FigureBBoxFinding> check_figure_bounding_box(const std::string &pdf_path) {
  std::vector<FigureBBoxFinding> out;
  pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
    const pdf::Object class_map = doc.catalog().get("StructTreeRoot").get("ClassMap");
    const pdf::WalkSummary walk =
        pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
          if (e.resolved_type != "Figure") {
            return true;
          }
          if (e.element.has("BBox") || has_layout_attribute(e.element, "BBox") ||
              has_class_attribute(e.element, class_map, "BBox")) {
            return true;
          }
          FigureBBoxFinding f;
          f.page = pdf::page_1based_deep(e.element, doc);
          // Alt is preferred over ActualText; only the first one that is a string is taken, cut to
          // 60 characters.
          for (const char *key : {"Alt", "ActualText"}) {
            if (const pdf::Object v = e.element.get(key); v.is_string()) {
              f.alt_text = cut_text(v.text(), 60);
              break;
            }
          }
          out.push_back(std::move(f));
          return true;
        });
    require_acyclic(walk, "Prüfung der Abbildungs-Begrenzungsrahmen");
  });
  return out;
}

Json figure_bbox_section(const std::string &pdf_path) {
  try {
    Json list = Json::array();
    for (const auto &f : check_figure_bounding_box(pdf_path)) {
      list.push_back({{"page", json_or_null(f.page)}, {"alt_text", json_or_null(f.alt_text)}});
    }
    return {{"available", true}, {"findings", std::move(list)}};
  } catch (const std::exception &e) {
    return {{"available", false}, {"findings", Json::array()}, {"error", e.what()}};
  }
}

} // namespace zelvora::services
