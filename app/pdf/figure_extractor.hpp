#pragma once
// Figures of the structure tree: which page they lie on and in which position, and the
// pictures shown for them (the embedded image a figure draws, or a thumbnail of its page).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::pdf {

inline constexpr int RESOURCE_SCAN_DEPTH = 4;
inline constexpr int FORM_XOBJECT_DEPTH = 8;
inline constexpr size_t FIGURE_INDEX_MEMO_FILES = 8;

struct FigurePlace {
  int page = 0;
  std::optional<int> index; // position among the page's figures; none when found by fallback
  bool operator==(const FigurePlace &) const = default;
};

using FigureIndex = std::map<int, FigurePlace>; // figure element object number -> place

// "…K[3](77 0 obj SEFigure Figure)…" -> 77.
std::optional<int> extract_object_id_from_context(std::string_view context);

// Memoised per file (path, modification time, size); also keeps, for this process, each
// page's figures and their MCIDs.
FigureIndex _build_figure_index(const std::string &pdf_path);
std::optional<FigurePlace> resolve_figure_index(const std::string &pdf_path, int objnum);

// Names of the page's embedded images (its /XObject resources of subtype /Image, in name
// order), as the positional previews count them.
std::vector<std::string> page_image_names(const std::string &pdf_path, int page_1based);

struct ImageResult {
  std::optional<std::string> png;
  enum class Failure {
    none,
    unreadable,
    page_out_of_range,
    not_on_page,
    decode_failed
  } failure = Failure::none;
  std::string error;
};

// The embedded image of that resource name (an extension in the name is ignored, letter case
// too) as PNG, composited on grey.
ImageResult extract_image_png_by_name(const std::string &pdf_path, int page_1based,
                                      const std::string &xobject_name);

// Preview of the index-th figure of a page (see the figure index), else the page thumbnail.
std::optional<std::string> extract_page_image(const std::string &pdf_path, int page_1based,
                                              int index, int max_dimension = 320);

// A figure the index could not place, and what its element and ancestors offered.
struct UnresolvedFigure {
  int object_id = 0;
  std::vector<std::pair<int, std::string>> ancestor_chain; // (object number, structure type)
  std::vector<std::string> k_child_types;                  // "MCID:n", the /Type of a dict, ...
  bool has_own_pg = false;
  bool k_has_mcr_or_objr_pg = false;
  bool in_parent_tree_map = false;
  bool ancestor_in_parent_tree_map = false;
};

struct FigureIndexDiagnosis {
  std::optional<std::string> error; // unreadable file or failed walk: nothing else but pages
  std::optional<int> total_pages;   // nothing when the file is unreadable
  size_t walk_figures_total = 0;
  size_t walk_figures_with_page = 0;
  size_t parent_tree_entries = 0;
  size_t resolved_total = 0;
  std::vector<UnresolvedFigure> unresolved;
  std::optional<std::string> parent_tree_error;
};

// Diagnosis of the figure index (counts, unresolved figures and why).
FigureIndexDiagnosis diagnose_figure_index(const std::string &pdf_path);

void clear_figure_caches();

} // namespace zelvora::pdf
