#pragma once
// What the cards of the extra checks share: reading the raw findings defensively (a field may
// be missing, null, a number where text is expected or text where a number is), the card
// conventions of the extra-check section, and the texts the analysis worker looked up in
// advance (the service never opens the PDF).

#include "views/findings_view.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::services::extra_cards {

// A value as display text: text as is, whole numbers without decimals, other numbers in their
// shortest form; empty for anything else.
std::string value_text(const Json &value);
// `value_text` of a member, or `fallback` when that is empty.
std::string member_text(const Json &map, const char *key, const std::string &fallback = "");
// A whole number from a number or a decimal text; `fallback` otherwise.
long long member_int(const Json &map, const char *key, long long fallback);
// The finding's `page` when it is at least 1, else nothing (a page of 0 means "unknown").
std::optional<int> page_of(const Json &finding);

// Placeholders ("{n}", "{tag}", …) replaced in one pass, so that an inserted value that
// happens to hold a placeholder is never replaced again.
std::string fill(std::string_view text,
                 const std::vector<std::pair<std::string_view, std::string>> &values);

// The shortened excerpt (180 characters, else 45 + " … " + 45); nothing for blank text.
std::optional<std::string> excerpt(std::string_view text);
// Trimmed text, nothing when blank.
std::optional<std::string> trimmed(std::string_view text);

// The findings of an enabled section with findings, else nothing.
const Json *section_findings(const Json &extras, const char *key);

// Shared state of one build of the extra-check cards.
class CardContext {
public:
  CardContext(const Json &cached, const ChecksText &texts);

  const ChecksText &texts;
  bool pdfua2 = false; // the document declares PDF/UA-2
  std::string extra_label, error_label;

  // A card with the conventions of the section: hint, "Zusatzprüfung", "marktstandard",
  // empty repair hint, shown in both profiles.
  FindingItem card(std::string id) const;
  // A location with page and detail; its hint is empty text.
  FindingLocation location(const Json &finding, std::string detail) const;

  // The readable text of the structure element behind a finding: the element looked up by
  // its object number (`obj_id`), else, for notes, the element that carries its /ID.
  std::optional<std::string> element_text(const Json &finding) const;
  // The visible text of annotation `index` (0-based in /Annots) on `page`.
  std::optional<std::string> annotation_text(int page, long long index) const;

private:
  const Json &sections_;                                                 // mvp_report.sections
  mutable std::optional<std::map<std::string, std::string>> note_texts_; // by /ID, built once
};

// Cards of the structure-convention checks, then of the content-stream checks, in their
// fixed order.
void add_structure_convention_cards(const Json &extras, const CardContext &c,
                                    std::vector<FindingItem> &out);
void add_content_stream_cards(const Json &extras, const CardContext &c,
                              std::vector<FindingItem> &out);

} // namespace zelvora::services::extra_cards
