#pragma once
// Table header assignment per header cell, and data tables without any header cell, read from
// the raw structure tree (custom types through the role map).

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

struct TableHeaderCellFinding {
  std::optional<int> page;
  int row_index = 0;
  int col_index = 0;
  int table_index = 0;
};

struct TableWithoutHeaderFinding {
  std::optional<int> page;
  int table_index = 0;
  int row_count = 0;
  std::optional<int> obj_id;
};

// Both throw when the structure tree holds an element that is its own ancestor.
std::vector<TableHeaderCellFinding> check_table_headers_per_cell(const std::string &pdf_path);
std::vector<TableWithoutHeaderFinding> check_tables_without_th_header(const std::string &pdf_path);

// The sections `tables_without_th_header` (with each table's `sample_text`) and
// `table_header_findings`, in this order.
Json table_check_sections(const std::string &pdf_path);

} // namespace zelvora::services
