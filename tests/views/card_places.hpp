#pragma once
// The places of a card as "page|detail|hint|sample" ("-" for null), for card tests.

#include "views/view_models.hpp"

#include <string>
#include <vector>

namespace zelvora::test {

inline std::vector<std::string> card_places(const services::FindingItem &card) {
  std::vector<std::string> out;
  const auto text = [](const std::optional<std::string> &v) { return v ? *v : std::string("-"); };
  for (const services::FindingLocation &l : card.locations) {
    out.push_back((l.page ? std::to_string(*l.page) : "-") + "|" + text(l.detail) + "|" +
                  text(l.hint) + "|" + text(l.font_sample));
  }
  return out;
}

} // namespace zelvora::test
