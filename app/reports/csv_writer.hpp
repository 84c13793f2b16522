#pragma once
// The CSV form of every export: ";" between fields, quotes only where a field needs them,
// records ended by CR LF, and cells a spreadsheet would run as a formula (starting with "=",
// "+", "-", "@", tab or CR) prefixed with a single quote.

#include <string>
#include <vector>

namespace zelvora::services {

void csv_append_record(std::string &out, const std::vector<std::string> &cells);

// A value for a "# " comment line: line breaks removed.
std::string csv_single_line(std::string text);

} // namespace zelvora::services
