#pragma once
// Reading a validator's XML report (veraPDF's shape, which the built-in engine writes too):
// the compact summary, the report section built from it, and one record per failed check.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr size_t SUMMARY_LIST_CAP = 200;
inline constexpr size_t SUMMARY_WARNING_CAP = 50;

// The compact summary of a report given as a file path, or as XML text.
Json build_verapdf_result_summary(const std::string &xml_source, bool is_xml_string = false);
Json empty_summary(const std::string &reason);

// The section `verapdf_external_validation` from a run record (`verapdf_result_summary`,
// `verapdf_available`, `warnings`); null input gives the unavailable section.
Json compact_verapdf_section(const Json &run_record);

struct FailedCheckRecord {
  std::string clause;
  std::string test_number;
  std::string rule_specification;
  std::vector<std::string> rule_tags;
  std::string error_message;
  std::string context;
  std::optional<int> page_index_0based;

  std::optional<int> page_1based() const {
    return page_index_0based ? std::optional(*page_index_0based + 1) : std::nullopt;
  }
  std::string key() const { return clause + "::" + test_number; }
};

std::vector<FailedCheckRecord> parse_failed_checks_from_xml(const std::string &xml);
std::vector<FailedCheckRecord> parse_failed_checks_from_file(const std::string &path);
std::vector<std::pair<std::string, std::vector<FailedCheckRecord>>>
group_by_key(const std::vector<FailedCheckRecord> &records);
std::optional<int> first_known_page(const std::vector<FailedCheckRecord> &records);

// 0-based page index named by "pages[N]" or "page[N]" in a context; nothing otherwise.
std::optional<int> page_index_of_context(const std::string &context);
// A short readable hint for a context path.
std::optional<std::string> extract_context_hint(const std::string &context);

// The font a hint names: after "Schrift" (up to a blank or comma), else a trailing
// parenthesised part holding "+" or only letters and digits (hyphens aside); else nothing.
std::optional<std::string> font_name_from_hint(const std::string &hint);

} // namespace zelvora::services
