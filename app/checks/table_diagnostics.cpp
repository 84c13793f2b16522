/*
 * Counts, over the JSON form of a structure tree, how its tables carry header information and
 * whether their cells form a regular grid. tree_facts walks the whole tree once to gather every
 * ID, the IDs of TH cells and the tables. Each table then goes through table_rows, Grid (cells
 * placed by their spans) and HeaderScopes (what the TH cells' Scope covers). Counts sums these
 * per-table results and sorts each table into one confidence bucket. Missing or wrongly typed
 * members fall back to empty values, never to errors of their own.
 */
#include "table_diagnostics.hpp"

#include "mvp_diagnostic_report.hpp"
#include "util/text.hpp"

#include <map>
#include <set>
#include <vector>

namespace zelvora::services {

namespace {

// A non-blank role wins over the raw structure_type, and both are trimmed; a node with neither
// gives "", which matches no table type.
std::string type_of(const Json &node) {
  const Json &role = json_member(node, "role");
  if (role.is_string() && !std::string(trim_ascii(role.get<std::string>())).empty()) {
    return std::string(trim_ascii(role.get<std::string>()));
  }
  const Json &raw = json_member(node, "structure_type");
  return raw.is_string() ? std::string(trim_ascii(raw.get<std::string>())) : "";
}

// The static empty array lets callers iterate any node, even one without a children array, and
// keeps the returned reference valid after the call.
const Json &kids(const Json &node) {
  static const Json none = Json::array();
  const Json &k = json_member(node, "children");
  return k.is_array() ? k : none;
}

// A table attribute of a cell (first attribute group that gives it).
const Json &attribute(const Json &cell, const char *name) {
  // Only the structure_attributes groups are searched, in order, and the first non-null value wins
  // even when its type is one the caller cannot use.
  const Json &groups = json_member(json_member(cell, "attributes"), "structure_attributes");
  if (groups.is_array()) {
    for (const Json &g : groups) {
      const Json &v = json_member(json_member(g, "values"), name);
      if (!v.is_null()) {
        return v;
      }
    }
  }
  // Returned by reference, so it must outlive the call.
  static const Json null;
  return null;
}

// Only an integer of at least 1 counts, capped at 1000; a missing, zero, negative, real or string
// span gives 1. Example: RowSpan 3 gives 3, 5000 gives 1000, "2" gives 1.
long long span(const Json &cell, const char *name) {
  const Json &v = attribute(cell, name);
  if (v.is_number_integer() && v.get<long long>() >= 1) {
    return std::min<long long>(v.get<long long>(), 1000);
  }
  return 1;
}

// Headers may be a list of IDs or a single ID; non-string list entries are dropped, and any other
// form yields no IDs.
std::vector<std::string> headers_of(const Json &cell) {
  std::vector<std::string> out;
  const Json &v = attribute(cell, "Headers");
  if (v.is_array()) {
    for (const Json &id : v) {
      if (id.is_string()) {
        out.push_back(id.get<std::string>());
      }
    }
  } else if (v.is_string()) {
    out.push_back(v.get<std::string>());
  }
  return out;
}

// row and col are the cell's top-left slot on the grid; rows and cols are its clamped spans.
struct GridCell {
  const Json *node;
  bool header;
  int row, col;
  long long rows, cols;
};

// Every structure element ID of the document (the ID tree), those of header cells, and the
// tables, in tree order.
struct TreeFacts {
  std::set<std::string> all_ids, header_ids;
  std::vector<const Json *> tables;
};

// Depth first with an explicit stack; kids are pushed in reverse so that they pop in child order,
// which gives tree order. The walk continues inside tables, so nested tables are collected as
// well, and only object kids are followed.
TreeFacts tree_facts(const Json &tree) {
  TreeFacts facts;
  std::vector<const Json *> stack;
  if (tree.is_object()) {
    stack.push_back(&tree);
  }
  while (!stack.empty()) {
    const Json *node = stack.back();
    stack.pop_back();
    const Json &id = json_member(json_member(*node, "attributes"), "id");
    if (id.is_string()) {
      facts.all_ids.insert(id.get<std::string>());
      if (type_of(*node) == "TH") {
        facts.header_ids.insert(id.get<std::string>());
      }
    }
    if (type_of(*node) == "Table") {
      facts.tables.push_back(node);
    }
    const Json &k = kids(*node);
    for (auto it = k.rbegin(); it != k.rend(); ++it) {
      if (it->is_object()) {
        stack.push_back(&*it);
      }
    }
  }
  return facts;
}

// The table's rows, directly or in its head, body and foot.
std::vector<const Json *> table_rows(const Json &table) {
  // Takes only TRs directly under the table or one level inside THead, TBody or TFoot, in child
  // order. A TFoot placed before the TBody stays first, and the rows of a nested table are not
  // picked up.
  std::vector<const Json *> rows;
  for (const Json &kid : kids(table)) {
    const std::string t = type_of(kid);
    if (t == "TR") {
      rows.push_back(&kid);
    } else if (t == "THead" || t == "TBody" || t == "TFoot") {
      for (const Json &tr : kids(kid)) {
        if (type_of(tr) == "TR") {
          rows.push_back(&tr);
        }
      }
    }
  }
  return rows;
}

// The cells laid out on a grid by their row and column spans.
struct Grid {
  std::vector<GridCell> cells;
  std::map<std::pair<int, int>, int> slots; // (row, column) -> cell index
  bool overlap = false;

  explicit Grid(const std::vector<const Json *> &rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
      int col = 0;
      for (const Json &c : kids(*rows[r])) {
        const std::string t = type_of(c);
        if (t != "TH" && t != "TD") {
          continue;
        }
        // Slots taken by a row span from an earlier row are skipped. Example: row 0 holds a TH
        // with RowSpan 2 at (0,0) and a TD at (0,1); in row 1, slot (1,0) is taken, so the first
        // cell lands at (1,1).
        while (slots.count({static_cast<int>(r), col})) {
          ++col;
        }
        GridCell cell{&c,  t == "TH",          static_cast<int>(r),
                      col, span(c, "RowSpan"), span(c, "ColSpan")};
        for (long long dr = 0; dr < cell.rows && dr < 1000; ++dr) {
          for (long long dc = 0; dc < cell.cols && dc < 1000; ++dc) {
            // emplace fails on a slot that is already held, which marks the grid as overlapping;
            // the slot keeps the first cell's index.
            overlap |= !slots
                            .emplace(std::make_pair(cell.row + static_cast<int>(dr),
                                                    col + static_cast<int>(dc)),
                                     static_cast<int>(cells.size()))
                            .second;
          }
        }
        col += static_cast<int>(cell.cols);
        cells.push_back(cell);
      }
    }
  }

  // Every row covers the same number of columns and no cells overlap.
  bool regular(size_t row_count) const {
    // Slots of row spans that reach past the last row are not counted.
    std::map<int, int> widths;
    for (const auto &[slot, index] : slots) {
      if (slot.first < static_cast<int>(row_count)) {
        ++widths[slot.first];
      }
    }
    std::set<int> distinct;
    for (const auto &[row, width] : widths) {
      distinct.insert(width);
    }
    // widths.size() == row_count also fails when some row holds no cell. Example: two rows
    // covering 3 and 3 slots are regular; rows covering 3 and 2 slots are not, and neither is a
    // second row with no TH or TD.
    return !cells.empty() && !overlap && distinct.size() == 1 && widths.size() == row_count;
  }
};

// What the header cells say: whether any has a scope, whether one without scope stands in the
// first row or column, and the rows and columns their scopes (or the default) cover.
struct HeaderScopes {
  bool scope = false, default_candidate = false;
  std::set<int> rows, cols;

  explicit HeaderScopes(const std::vector<GridCell> &cells) {
    for (const GridCell &c : cells) {
      if (!c.header) {
        continue;
      }
      // A Scope that is not a string counts as none.
      const Json &s = attribute(*c.node, "Scope");
      const std::string value = s.is_string() ? s.get<std::string>() : "";
      // Any non-empty Scope sets scope, even one other than Row, Column or Both, but such a value
      // covers nothing.
      if (!value.empty()) {
        scope = true;
      } else if (c.row == 0 || c.col == 0) {
        default_candidate = true;
      }
      // A header without Scope counts for both its rows and its columns.
      if (value.empty() || value == "Row" || value == "Both") {
        for (long long dr = 0; dr < c.rows; ++dr) {
          rows.insert(c.row + static_cast<int>(dr));
        }
      }
      if (value.empty() || value == "Column" || value == "Both") {
        for (long long dc = 0; dc < c.cols; ++dc) {
          cols.insert(c.col + static_cast<int>(dc));
        }
      }
    }
  }

  // True when the cell's span shares a row with a header that covers rows, or a column with one
  // that covers columns. Example: a TH with Scope Row in row 2 covers every data cell whose span
  // touches row 2.
  bool cover(const GridCell &c) const {
    for (long long dr = 0; dr < c.rows; ++dr) {
      if (rows.count(c.row + static_cast<int>(dr))) {
        return true;
      }
    }
    for (long long dc = 0; dc < c.cols; ++dc) {
      if (cols.count(c.col + static_cast<int>(dc))) {
        return true;
      }
    }
    return false;
  }
};

struct Counts {
  long long tables = 0, with_scope = 0, with_headers = 0, with_both = 0, with_grid = 0,
            default_scope = 0, header_values = 0, match_structure = 0, match_id_tree = 0,
            data_cells = 0, coverable = 0, explicit_headers = 0;
  long long high = 0, medium = 0, low = 0;

  // Counts the data cells of one table; true when one of them names its headers.
  bool add_data_cells(const std::vector<GridCell> &cells, const HeaderScopes &scopes,
                      const TreeFacts &facts) {
    bool headers = false;
    for (const GridCell &c : cells) {
      if (c.header) {
        continue;
      }
      ++data_cells;
      const std::vector<std::string> ids = headers_of(*c.node);
      if (!ids.empty()) {
        headers = true;
        ++explicit_headers;
      }
      // Each ID is counted once; it matches the structure when a TH has it and the ID tree when
      // any node has it. Example: Headers ["h1","x"], with h1 on a TH and x nowhere, adds 2
      // values, 1 structure match and 1 ID-tree match.
      for (const std::string &id : ids) {
        ++header_values;
        match_structure += facts.header_ids.count(id) ? 1 : 0;
        match_id_tree += facts.all_ids.count(id) ? 1 : 0;
      }
      // Coverage is counted for every data cell, whether or not it names its own Headers.
      coverable += scopes.cover(c) ? 1 : 0;
    }
    return headers;
  }

  void add_table(const Json &table, const TreeFacts &facts) {
    ++tables;
    const std::vector<const Json *> rows = table_rows(table);
    const Grid grid(rows);
    const bool grid_model = grid.regular(rows.size());
    const HeaderScopes scopes(grid.cells);
    const bool headers = add_data_cells(grid.cells, scopes, facts);
    // Each bool adds 0 or 1.
    with_scope += scopes.scope;
    with_headers += headers;
    with_both += scopes.scope && headers;
    with_grid += grid_model;
    default_scope += scopes.default_candidate;
    // Each table lands in exactly one bucket, so high + medium + low equals tables_total. A table
    // is low when its grid is not regular, whatever its headers; high when regular with any Scope
    // or any data cell naming headers; otherwise medium.
    if (!grid_model) {
      ++low;
    } else if (scopes.scope || headers) {
      ++high;
    } else {
      ++medium;
    }
  }
};

} // namespace

// A tree without tables gives all counts 0; a nested table is counted as a table of its own.
Json build_table_diagnostics_summary(const Json &tree) {
  const TreeFacts facts = tree_facts(tree);
  Counts n;
  for (const Json *table : facts.tables) {
    n.add_table(*table, facts);
  }
  return {
      {"tables_total", n.tables},
      {"tables_with_scope", n.with_scope},
      {"tables_with_headers", n.with_headers},
      {"tables_with_scope_and_headers", n.with_both},
      {"tables_with_grid_model", n.with_grid},
      {"tables_with_default_scope_candidates", n.default_scope},
      {"headers_values_total", n.header_values},
      {"headers_values_matching_structure_ids", n.match_structure},
      {"headers_values_matching_id_tree", n.match_id_tree},
      {"data_cells_considered_total", n.data_cells},
      {"data_cells_with_possible_scope_coverage_total", n.coverable},
      {"data_cells_with_explicit_headers_total", n.explicit_headers},
      {"diagnostic_confidence_counts", {{"high", n.high}, {"medium", n.medium}, {"low", n.low}}}};
}

// The section starts as unavailable with an empty summary. available turns true only after the
// summary is built, so a throw while building leaves it false, with the error as a warning.
Json compact_table_diagnostics_section(const Json &tree) {
  Json section{{"label", LABEL_OWN},
               {"available", false},
               {"summary", Json::object()},
               {"limitations", {"Table diagnostics do not prove table correctness."}},
               {"warnings", Json::array()}};
  if (!tree.is_object()) {
    section["warnings"].push_back(
        "Kein StructureTree vorhanden – Tabellen-Diagnose wird uebersprungen.");
    return section;
  }
  try {
    section["summary"] = build_table_diagnostics_summary(tree);
    section["available"] = true;
  } catch (const std::exception &e) {
    section["warnings"].push_back(
        std::string("build_combined_table_diagnostics_summary fehlgeschlagen: ") + e.what());
  }
  return section;
}

} // namespace zelvora::services
