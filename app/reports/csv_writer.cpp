#include "csv_writer.hpp"

namespace zelvora::services {

namespace {

void csv_append_cell(std::string &out, const std::string &value) {
  std::string cell = value;
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' ||
                        cell[0] == '\t' || cell[0] == '\r')) {
    cell.insert(cell.begin(), '\'');
  }
  if (cell.find_first_of(";\"\r\n") == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (const char c : cell) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

} // namespace

void csv_append_record(std::string &out, const std::vector<std::string> &cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) {
      out += ';';
    }
    csv_append_cell(out, cells[i]);
  }
  out += "\r\n";
}

std::string csv_single_line(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

} // namespace zelvora::services
