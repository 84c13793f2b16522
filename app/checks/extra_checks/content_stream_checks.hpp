#pragma once
// Extra checks that read the page content streams with the light tokenising pass: operator
// pairs out of balance, MCIDs used twice on a page, and form XObjects that set colour values
// without choosing a colour space. Each takes the stored PDF's path, never fails (an unreadable
// file, page, stream or form gives fewer findings) and returns its finding records.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

struct ContentStreamSyntaxFinding {
  int page = 0;
  std::string issue; // "emc" (BMC + BDC against EMC), "bt_et" or "q_q"
  long long open_count = 0;
  long long close_count = 0;
  Json to_json() const;
};

struct DuplicateMcidFinding {
  int page = 0;
  long long mcid = 0;
  long long count = 0; // at least 2
  Json to_json() const;
};

struct FormColorNoCsFinding {
  int page = 0;                  // the first page that uses the form
  std::optional<int> xobject_id; // object number of the form
  long long op_count = 0;
  Json to_json() const;
};

std::vector<ContentStreamSyntaxFinding> check_content_stream_syntax(const std::string &pdf_path);
std::vector<DuplicateMcidFinding> check_duplicate_mcid(const std::string &pdf_path);
std::vector<FormColorNoCsFinding> check_form_color_without_cs(const std::string &pdf_path);

// Counts of the paired operators in content bytes, word by word, for streams the tokeniser
// rejects: whole words not preceded by "/", "(", "<", "[", a digit, ".", "+" or "-".
struct OperatorCounts {
  long long bmc = 0, bdc = 0, emc = 0, bt = 0, et = 0, q = 0, Q = 0;
};
OperatorCounts count_operator_words(std::string_view data);

} // namespace zelvora::services
