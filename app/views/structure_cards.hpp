#pragma once
// Finding cards from the system's own structure checks, the BMUV-derived level-2 checks, the
// contrast check and the failed structure requirements of levels 2 and 3. Each producer reads
// the cached check report only and returns no cards when its source is missing or empty.

#include "views/findings_view.hpp"

#include <vector>

namespace zelvora::services {

std::vector<FindingItem> _table_header_per_cell_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _tables_without_th_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _figure_bbox_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _parent_tree_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _stufe2_figure_container_items(const Json &cached,
                                                        const ChecksText &texts);
std::vector<FindingItem> _stufe2_table_container_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _stufe2_toc_link_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _stufe2_heading_cluster_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _stufe2_note_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _tagging_structure_items(const Json &cached, const ChecksText &texts);
std::vector<FindingItem> _wcag_findings_to_items(const Json &cached, const ChecksText &texts);

} // namespace zelvora::services
