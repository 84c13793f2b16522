#include "structure_cards.hpp"

namespace zelvora::services {

std::vector<FindingItem> _table_header_per_cell_items(const Json &, const ChecksText &) {
  return {};
}
std::vector<FindingItem> _tables_without_th_items(const Json &, const ChecksText &) { return {}; }
std::vector<FindingItem> _figure_bbox_items(const Json &, const ChecksText &) { return {}; }
std::vector<FindingItem> _parent_tree_items(const Json &, const ChecksText &) { return {}; }
std::vector<FindingItem> _stufe2_figure_container_items(const Json &, const ChecksText &) {
  return {};
}
std::vector<FindingItem> _stufe2_table_container_items(const Json &, const ChecksText &) {
  return {};
}
std::vector<FindingItem> _stufe2_toc_link_items(const Json &, const ChecksText &) { return {}; }
std::vector<FindingItem> _stufe2_heading_cluster_items(const Json &, const ChecksText &) {
  return {};
}
std::vector<FindingItem> _stufe2_note_items(const Json &, const ChecksText &) { return {}; }
std::vector<FindingItem> _tagging_structure_items(const Json &, const ChecksText &) { return {}; }
std::vector<FindingItem> _wcag_findings_to_items(const Json &, const ChecksText &) { return {}; }

} // namespace zelvora::services
