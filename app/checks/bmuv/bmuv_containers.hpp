#pragma once
// Figures and tables with their captions and source lines, as the BMUV handbook recommends
// them: the figure (table), its caption (Caption, above) and its source (below) together in a
// dedicated Div/Sect container; a caption not more than a page away from its partner.

#include "util/json.hpp"

#include <string>
#include <string_view>

namespace zelvora::services {

// A dedicated container holds at most this many elements (several figures or tables count as
// one).
inline constexpr int MAX_GROUP_CONTAINER_CHILDREN = 4;

// Findings for every Figure that has a caption or source line beside it (Caption sibling, or a
// P sibling that reads like one) and is not in a container (Div, Sect, Figure), is in a crowded
// Div/Sect, has its caption as P, a source line tagged as Caption, or caption and source in the
// wrong order. Kinds "missing_container", "not_dedicated_container", "caption_as_p_not_tag",
// "source_as_caption_tag", "wrong_order". No tree: no findings.
Json detect_figure_without_container(const Json &mvp_report);
// The same for Table (containers Div and Sect).
Json detect_table_without_container(const Json &mvp_report);

// Captions of figures ("Abbildung", "Abb", "Bild", "Grafik") or tables ("Tabelle", "Tab") more
// than `max_gap` pages away from the nearest element of `partner_type` ("Figure" or "Table"):
// kind "caption_far_from_figure" or "caption_far_from_table".
Json detect_caption_far_from_partner(const Json &mvp_report, const std::string &partner_type,
                                     int max_gap = 1);

// The marker tests on a sibling's text: a source line ("Quelle:", "©", "(c) 2024", ...) and a
// caption ("Abbildung 3: ...", "Tabelle 2 – Kosten", ...).
bool is_source_marker(std::string_view text);
bool is_caption_marker(std::string_view text);

} // namespace zelvora::services
