/*
 * Finds table header problems by reading the raw PDF structure tree, with types resolved through
 * the document's role map. collect_tables gathers each outermost table with its rows of TH and TD
 * cells. Two checks run over that list: one reports TH cells without Scope in tables whose data
 * cells name no Headers, the other reports tables that have rows but no TH. with_tables opens the
 * document and collects the tables once per call; table_check_sections runs both checks on one
 * such collection and adds a text sample for each table without headers.
 */
#include "table_header_checks.hpp"

#include "pdf/document_cache.hpp"
#include "pdf/struct_element_resolver.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "pdf/text_decode.hpp"
#include "structure_check_support.hpp"
#include "util/scan.hpp"

#include <deque>
#include <map>
#include <set>
#include <stdexcept>

namespace zelvora::services {

namespace {

struct Cell {
  pdf::Object element;
  bool header = false;
};

struct Table {
  pdf::Object element;
  std::vector<std::vector<Cell>> rows;
};

// The /S name is cleaned and followed through the role map; an element without /S resolves from
// "".
std::string type_of(const pdf::Object &element, const pdf::RoleMap &roles) {
  return roles.resolve_chain(pdf::clean_type_name(element.get("S").name_or_string().value_or("")));
}

// Keeps only structure elements: dictionaries with /S that are not marked-content or object
// references. Integer MCIDs are dropped.
std::vector<pdf::Object> element_kids(const pdf::Object &element) {
  std::vector<pdf::Object> kids;
  for (const pdf::Object &kid : element.get("K").as_list()) {
    if (kid.is_dict() && kid.has("S") && !kid.has_type("MCR") && !kid.has_type("OBJR")) {
      kids.push_back(kid);
    }
  }
  return kids;
}

// Tables in document order (a table inside a table is not collected on its own), each with
// its rows: direct TRs first, then the TRs of THead, TBody and TFoot, breadth first.
std::vector<Table> collect_tables(const pdf::Document &doc) {
  const pdf::RoleMap roles = pdf::RoleMap::read(doc.catalog().get("StructTreeRoot"));
  std::vector<Table> tables;
  std::optional<int> table_depth;
  // While the walk is inside a collected table, deeper visits are skipped, so a nested Table is
  // not collected; the first visit at the table's depth or above ends that state.
  const pdf::WalkSummary walk = pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
    if (table_depth && e.depth > *table_depth) {
      return true; // inside a collected table
    }
    table_depth.reset();
    if (e.resolved_type == "Table") {
      tables.push_back({e.element, {}});
      table_depth = e.depth;
    }
    return true;
  });
  // A cycle in the tree throws here, before any rows are read.
  require_acyclic(walk, "Tabellenprüfung");
  for (Table &table : tables) {
    // Breadth first: direct TRs are taken as they come, while the kids of THead, TBody and TFoot
    // go to the back of the queue, so their TRs follow every direct TR. Example: kids [THead
    // holding TR h, TR a] give rows a, then h. Any other kid, such as a nested Table, is ignored.
    std::deque<pdf::Object> queue;
    for (const pdf::Object &kid : element_kids(table.element)) {
      queue.push_back(kid);
    }
    std::set<int> seen;
    while (!queue.empty()) {
      const pdf::Object node = queue.front();
      queue.pop_front();
      // An indirect object reached twice is read only once; direct objects are not tracked.
      if (node.is_indirect() && !seen.insert(node.objnum()).second) {
        continue;
      }
      const std::string type = type_of(node, roles);
      if (type == "TR") {
        // A row keeps only its TH and TD kids, in order, and may end up empty.
        std::vector<Cell> cells;
        for (const pdf::Object &kid : element_kids(node)) {
          const std::string cell = type_of(kid, roles);
          if (cell == "TH" || cell == "TD") {
            cells.push_back({kid, cell == "TH"});
          }
        }
        table.rows.push_back(std::move(cells));
      } else if (type == "THead" || type == "TBody" || type == "TFoot") {
        for (const pdf::Object &kid : element_kids(node)) {
          queue.push_back(kid);
        }
      }
    }
  }
  return tables;
}

// The cell's own /Pg, else the /Pg of its first direct kid that names a page.
std::optional<int> cell_page(const pdf::Object &cell, const pdf::Document &doc) {
  // A /Pg that is not a dictionary, or that names no known page, is passed over.
  if (const pdf::Object pg = cell.get("Pg"); pg.is_dict()) {
    if (auto page = doc.page_number(pg)) {
      return page;
    }
  }
  for (const pdf::Object &kid : cell.get("K").as_list()) {
    if (kid.is_dict()) {
      if (const pdf::Object pg = kid.get("Pg"); pg.is_dict()) {
        if (auto page = doc.page_number(pg)) {
          return page;
        }
      }
    }
  }
  return std::nullopt;
}

// MCID -> the first page whose own content streams name it ("/MCID", blanks, digits; an MCID
// too large for an int is passed over).
std::map<int, int> mcid_first_pages(const pdf::Document &doc) {
  static constexpr std::string_view key = "/MCID";
  std::map<int, int> pages;
  for (int p = 1; p <= doc.page_count(); ++p) {
    const std::string data = page_content_bytes(doc, p);
    // Each match moves at past the key, so a "/MCID" without digits is not found again. Pages go
    // in ascending order and emplace never replaces, so each MCID keeps its first page.
    for (size_t at = data.find(key); at != std::string::npos; at = data.find(key, at)) {
      at += key.size();
      const std::string_view digits = blanks_then_digits(data, at);
      if (digits.empty()) {
        continue;
      }
      at = end_of(data, digits);
      // stoi throws for a number outside int range; that MCID is skipped.
      try {
        pages.emplace(std::stoi(std::string(digits)), p);
      } catch (const std::exception &) {
      }
    }
  }
  return pages;
}

// Integer MCIDs in the subtree (through /K, at most 10 levels, MCR dictionaries not entered).
void subtree_mcids(const pdf::Object &node, int depth, std::set<int> &out, std::set<int> &seen) {
  // Both the depth cap and the seen set stop the recursion; the seen set handles objects that are
  // shared or reached again.
  if (depth > 10 || (node.is_indirect() && !seen.insert(node.objnum()).second)) {
    return;
  }
  for (const pdf::Object &kid : node.get("K").as_list()) {
    if (kid.is_integer()) {
      out.insert(static_cast<int>(*kid.as_int()));
    } else if (kid.is_dict() && !kid.has_type("MCR")) {
      subtree_mcids(kid, depth + 1, out, seen);
    }
  }
}

// Collects the document's tables once and hands them to run, which appends its findings to out.
template <class T>
std::vector<T> with_tables(
    const std::string &pdf_path,
    const std::function<void(const pdf::Document &, std::vector<Table> &, std::vector<T> &)> &run) {
  std::vector<T> out;
  pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
    std::vector<Table> tables = collect_tables(doc);
    run(doc, tables, out);
  });
  return out;
}

void header_cells(const pdf::Document &doc, const std::vector<Table> &tables,
                  std::vector<TableHeaderCellFinding> &out) {
  // A table is skipped when it has no rows, no TH, or any data cell with Headers; otherwise each
  // TH without Scope is reported. The column is the cell's position within its row, not a grid
  // column, so spans do not shift it.
  for (size_t t = 0; t < tables.size(); ++t) {
    const Table &table = tables[t];
    bool any_th = false, headers = false;
    for (const auto &row : table.rows) {
      for (const Cell &cell : row) {
        any_th = any_th || cell.header;
        headers = headers || (!cell.header && has_layout_attribute(cell.element, "Headers"));
      }
    }
    if (table.rows.empty() || !any_th || headers) {
      continue;
    }
    for (size_t r = 0; r < table.rows.size(); ++r) {
      for (size_t c = 0; c < table.rows[r].size(); ++c) {
        const Cell &cell = table.rows[r][c];
        if (cell.header && !has_layout_attribute(cell.element, "Scope")) {
          // table_index is the table's position in the collected list.
          out.push_back({cell_page(cell.element, doc), static_cast<int>(r), static_cast<int>(c),
                         static_cast<int>(t)});
        }
      }
    }
  }
}

void tables_without_th(const pdf::Document &doc, const std::vector<Table> &tables,
                       std::vector<TableWithoutHeaderFinding> &out) {
  // Built at most once per call, and only when some table needs it, because it scans every page's
  // content.
  std::optional<std::map<int, int>> mcid_pages;
  for (size_t t = 0; t < tables.size(); ++t) {
    const Table &table = tables[t];
    if (table.rows.empty()) {
      continue;
    }
    bool header = false;
    std::optional<int> page;
    // While the cells are scanned for a TH, the page of the first cell that has one is kept; the
    // scan stops at the first TH.
    for (const auto &row : table.rows) {
      for (const Cell &cell : row) {
        if (cell.header) {
          header = true;
          break;
        }
        if (!page) {
          page = pdf::page_1based_deep(cell.element, doc);
        }
      }
      if (header) {
        break;
      }
    }
    if (header) {
      continue;
    }
    for (size_t r = 0; !page && r < table.rows.size() && r < 5; ++r) {
      for (const Cell &cell : table.rows[r]) {
        if ((page = pdf::page_1based_deep(cell.element, doc))) {
          break;
        }
      }
    }
    // As a last resort, the table's MCIDs are tried in ascending order, and the first one seen in
    // page content gives the page. Example: MCIDs {4, 7}, with only 7 seen on page 3, give page 3.
    if (!page) {
      if (!mcid_pages) {
        mcid_pages = mcid_first_pages(doc);
      }
      std::set<int> mcids, seen;
      subtree_mcids(table.element, 0, mcids, seen);
      for (const int mcid : mcids) {
        if (auto it = mcid_pages->find(mcid); it != mcid_pages->end()) {
          page = it->second;
          break;
        }
      }
    }
    TableWithoutHeaderFinding finding;
    finding.page = page;
    finding.table_index = static_cast<int>(t);
    finding.row_count = static_cast<int>(table.rows.size());
    // Only an indirect table has an object number; otherwise obj_id stays empty and no text sample
    // is looked up.
    if (table.element.is_indirect()) {
      finding.obj_id = table.element.objnum();
    }
    out.push_back(finding);
  }
}

} // namespace

std::vector<TableHeaderCellFinding> check_table_headers_per_cell(const std::string &pdf_path) {
  return with_tables<TableHeaderCellFinding>(pdf_path, header_cells);
}

std::vector<TableWithoutHeaderFinding> check_tables_without_th_header(const std::string &pdf_path) {
  return with_tables<TableWithoutHeaderFinding>(pdf_path, tables_without_th);
}

Json table_check_sections(const std::string &pdf_path) {
  Json sections = Json::object();
  try {
    std::vector<TableWithoutHeaderFinding> without_th;
    std::vector<TableHeaderCellFinding> unassigned;
    // One document opening and one table collection serve both checks; the out list passed to the
    // lambda stays unused.
    with_tables<TableHeaderCellFinding>(pdf_path,
                                        [&](const pdf::Document &doc, std::vector<Table> &tables,
                                            std::vector<TableHeaderCellFinding> &) {
                                          tables_without_th(doc, tables, without_th);
                                          header_cells(doc, tables, unassigned);
                                        });
    Json without = Json::array();
    for (const auto &f : without_th) {
      // sample_text is "" when there is no obj_id or the lookup throws, null when no text or no
      // excerpt results, and the excerpt otherwise.
      Json sample = "";
      if (f.obj_id) {
        try {
          const auto text = pdf::resolve_struct_text(pdf_path, *f.obj_id, 0, f.page);
          const auto excerpt = text ? pdf::format_text_excerpt(*text) : std::nullopt;
          sample = excerpt ? Json(*excerpt) : Json(nullptr);
        } catch (const std::exception &) {
          sample = "";
        }
      }
      without.push_back({{"page", json_or_null(f.page)},
                         {"table_index", f.table_index},
                         {"row_count", f.row_count},
                         {"obj_id", json_or_null(f.obj_id)},
                         {"sample_text", sample}});
    }
    Json cells = Json::array();
    for (const auto &f : unassigned) {
      cells.push_back({{"page", json_or_null(f.page)},
                       {"row_index", f.row_index},
                       {"col_index", f.col_index},
                       {"table_index", f.table_index}});
    }
    sections["tables_without_th_header"] = {{"available", true}, {"findings", std::move(without)}};
    sections["table_header_findings"] = {{"available", true}, {"findings", std::move(cells)}};
  } catch (const std::exception &e) {
    // On any failure both sections are dropped, and only an unavailable table_header_findings with
    // the error remains.
    sections = Json::object();
    sections["table_header_findings"] = {
        {"available", false}, {"findings", Json::array()}, {"error", e.what()}};
  }
  return sections;
}

} // namespace zelvora::services
