#pragma once
// The tag tree of a check as downloads: JSON (the structure view with a metadata block), CSV
// (one row per node with a path column), a PDF listing and one self-contained, interactive HTML
// page. All use the structure view and the same display filters.

#include "views/view_models.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::services {

// The display filters every export accepts as query parameters.
struct StructureExportFilters {
  bool hide_spans = false;
  std::vector<std::string> hide_attr; // trimmed, lower case; "actual_text" also hides "actualtext"
  bool text_preview = true;
  bool embed_images = true; // HTML only
  bool table_grid = false;  // HTML only, without effect
  bool embed = false;       // HTML only: the view embedded in the interface
};

// From query parameters ("true"/"false"; anything else keeps the default).
StructureExportFilters
structure_export_filters_from_query(const std::map<std::string, std::string> &query);

// The tag's category ("heading-2", "table-cell", "generic", ...) and its colour.
std::string _tag_category(const std::string &tag);
std::string _category_color(const std::string &category);

// The view with the filters applied (JSON, CSV): hidden attributes removed, Span nodes replaced
// by their children, text previews removed; `total_nodes` recounted. Without any filter active
// the view is returned unchanged.
StructureViewModel filter_structure_view(const StructureViewModel &view,
                                         const StructureExportFilters &filters);

// "<stem>__zelvora-strukturbaum-<date>.<ext>" (German slug, no language suffix).
std::string structure_export_filename(const StructureViewModel &view, const std::string &extension,
                                      const std::optional<std::string> &date = std::nullopt);

// The file name for the Content-Disposition header: compatibility-decomposed, reduced to
// ASCII, runs of characters other than A-Z a-z 0-9 . _ - replaced by "-", "-" trimmed;
// "tag-tree" when nothing is left.
std::string structure_export_header_name(const std::string &file_name);

// `_meta` first, then every field of the (filtered) view; indented by 2, non-ASCII as it is.
std::string build_structure_json_bytes(const StructureViewModel &view,
                                       const StructureExportFilters &filters,
                                       const std::string &tool_version,
                                       const std::string &language = "de");

// The "# " comment header, then the title row of seven columns and one row per node in
// depth-first order; ";" separated, quoted only where needed, records ended by CR LF, no
// byte-order mark. Cells a spreadsheet would run as a formula get a leading single quote.
std::string build_structure_csv_bytes(const StructureViewModel &view,
                                      const StructureExportFilters &filters,
                                      const std::string &tool_version,
                                      const std::string &language = "de");

struct StructureBookmark {
  int level = 0; // nesting depth from 0
  std::string title;
};

// What the HTML page takes from outside the view.
struct StructureHtmlInputs {
  std::string check_id;     // for the image URLs of the embedded view
  std::string request_path; // the request URL without query; the export links go beside it
  // Image bytes keyed by (1-based page, image name without extension in lower case).
  std::map<std::pair<int, std::string>, std::string> images;
  std::vector<StructureBookmark> bookmarks; // the outline flattened in order
  std::string created_date;                 // "16.12.2026"; empty: today
  std::string language = "de";
};

// The outline entries linked to heading nodes: bookmark index -> node id (empty: no link).
std::vector<std::string> link_structure_bookmarks(const StructureViewModel &view,
                                                  const std::vector<StructureBookmark> &bookmarks);

// One UTF-8 page with its styles and scripts inside. Every text from the document is
// HTML-escaped; deferred subtrees of large trees are stored as escaped text that document text
// cannot end; only http, https and mailto addresses become links.
std::string render_structure_tree_html(const StructureViewModel &view,
                                       const StructureExportFilters &filters,
                                       const StructureHtmlInputs &inputs);

// What the PDF listing takes from outside the view.
struct StructurePdfInputs {
  std::optional<std::string> logo_png; // nothing: the installation's logo, when readable
  std::string created;                 // "16.12.2026, 14:05"; empty: now
  std::string language = "de";
};

// The PDF listing for files: title, meta line, one paragraph per node with depth guides and
// coloured tag chips, tables as grids (at most 12 columns and 50 rows); tagged, stamped and
// given the output intent.
std::string build_structure_pdf_bytes(const StructureViewModel &view,
                                      const StructureExportFilters &filters,
                                      const std::string &tool_version,
                                      const StructurePdfInputs &inputs);

} // namespace zelvora::services
