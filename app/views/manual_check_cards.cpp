#include "manual_check_cards.hpp"

namespace zelvora::services {

std::vector<FindingItem> _manual_checks_as_findings(const std::string &, const Json &,
                                                    const ChecksText &) {
  return {};
}

std::string _decode_garbled_latin(const std::string &text) { return text; }

} // namespace zelvora::services
