/*
 * Writes CSV text: each cell is first guarded against being run as a spreadsheet formula, then
 * quoted only when it holds the separator, a quote or a line break; records and "# " comment lines
 * build on that.
 */
#include "csv_writer.hpp"

namespace zelvora::services {

namespace {

void csv_append_cell(std::string &out, const std::string &value, char separator) {
  std::string cell = value;
  // A leading "=", "+", "-", "@", tab or CR gets a single quote, so "=SUM(A1)" is written as
  // "'=SUM(A1)".
  if (!cell.empty() && cell != "-" && cell != "+" &&
      (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t' ||
       cell[0] == '\r')) {
    cell.insert(cell.begin(), '\'');
  }
  // The final '\0' ends this list, because find_first_of reads it as a C string.
  const char special[] = {separator, '"', '\r', '\n', '\0'};
  if (cell.find_first_of(special) == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  // Inner quotes are doubled inside the quoted cell, so a"b becomes "a""b".
  for (const char c : cell) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

} // namespace

void csv_append_record(std::string &out, const std::vector<std::string> &cells, char separator,
                       std::string_view line_end) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    csv_append_cell(out, cells[i], separator);
  }
  out += line_end;
}

std::string csv_single_line(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::string csv_comment_line(const std::string &text, char separator) {
  std::string out;
  // The whole line is one cell, so "file: a;b" comes out quoted as "# file: a;b" followed by a
  // line feed; it starts with "#", so the formula guard never changes it.
  csv_append_record(out, {"# " + csv_single_line(text)}, separator, "\n");
  return out;
}

} // namespace zelvora::services
