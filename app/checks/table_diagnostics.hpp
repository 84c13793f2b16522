#pragma once
// The table diagnostics summary of a structure tree (its JSON form): how many tables carry
// header information (Scope, Headers), whether their cells form a grid, and how many data
// cells a header could cover. Diagnostic counts only; no finding, no conformance decision.

#include "util/json.hpp"

namespace zelvora::services {

// The 13 summary keys: tables_total, tables_with_scope, tables_with_headers,
// tables_with_scope_and_headers, tables_with_grid_model, tables_with_default_scope_candidates,
// headers_values_total, headers_values_matching_structure_ids,
// headers_values_matching_id_tree, data_cells_considered_total,
// data_cells_with_possible_scope_coverage_total, data_cells_with_explicit_headers_total,
// diagnostic_confidence_counts ({"high", "medium", "low"}).
Json build_table_diagnostics_summary(const Json &tree);

// The report section `table_diagnostics_summary` for a tree (null: no tree).
Json compact_table_diagnostics_section(const Json &tree);

} // namespace zelvora::services
