#include "extra_cards.hpp"

namespace zelvora::services {

std::vector<FindingItem> _extra_recommendation_items(const Json &, const ChecksText &) {
  return {};
}
std::vector<FindingItem> _tag_nesting_items(const Json &, const ChecksText &) { return {}; }
std::optional<std::string> _detect_pdfua_part(const Json &) { return std::nullopt; }
std::vector<FindingItem> _apply_extra_verdicts(std::vector<FindingItem> cards, const ChecksText &) {
  return cards;
}

} // namespace zelvora::services
