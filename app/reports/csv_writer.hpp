#pragma once
// The CSV form of every export: ";" between fields (another separator where a file asks for
// it), quotes only where a field needs them, records ended by CR LF (or the given ending), and
// cells a spreadsheet would run as a formula (starting with "=", "+", "-", "@", tab or CR)
// prefixed with a single quote. A lone "-" or "+" is no formula and stays as it is.

#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services {

void csv_append_record(std::string &out, const std::vector<std::string> &cells,
                       char separator = ';', std::string_view line_end = "\r\n");

// A value for a "# " comment line: line breaks removed.
std::string csv_single_line(std::string text);

// The "# " comment line of `text` (line breaks removed), ended by a line feed. A spreadsheet
// reads it as one cell: the line is quoted when it holds the separator or a quote, so that no
// part of a value (a file name, a note) becomes a cell, or a formula, of its own.
std::string csv_comment_line(const std::string &text, char separator = ';');

} // namespace zelvora::services
