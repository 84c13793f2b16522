#pragma once
// Extra checks on where internal links lead: in-document links that target pages instead of
// structure elements (ISO 14289-2 asks for structure destinations), footnotes without a
// reference or marker link, and table-of-contents entries that are no links, open a whole page
// or land beside their heading. Each takes the stored PDF's path, never fails (an unreadable
// file gives no findings, an unreadable part fewer) and returns its finding records.

#include "util/json.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

// Fit types that show the whole page instead of scrolling to the target.
inline const std::vector<std::string> WHOLE_PAGE_FITS = {"/Fit", "/FitB", "/FitR", "/FitV"};
// A link may land this far from its heading (points) without a finding.
inline constexpr double HEADING_Y_TOLERANCE = 28.0;
// Farther than this from every heading, a link target is something else: no finding.
inline constexpr double HEADING_Y_MAX_MISS = 50.0;
// A footnote marker link is narrower and lower than this (points, exclusive).
inline constexpr double MARKER_MAX_WIDTH = 6.0;
inline constexpr double MARKER_MAX_HEIGHT = 16.0;

struct IntraDocDestinationFinding {
  int page = 0;                 // page of the link
  int annotation_index = 0;     // 0-based position in the page's /Annots
  std::string destination_type; // "page" or "unknown"
  std::optional<int> target_page;
  std::optional<std::string> target_struct_type;
  std::string problem_code; // "page_dest_should_be_structure" or "destination_unresolved"
  std::optional<std::string> link_text;
  std::optional<std::array<double, 4>> link_rect;
  std::optional<std::string> target_text_preview;
  bool is_in_toc = false;
  Json to_json() const;
};

struct NoteReferenceFinding {
  std::optional<int> page;
  std::optional<std::string> note_id;
  std::optional<std::string> note_text_preview;
  std::string problem_code; // "note_without_id" or "note_without_reference"
  std::optional<int> obj_id;
  Json to_json() const;
};

struct TociWithoutLinkFinding {
  std::optional<int> page;
  int mcid_count = 0;
  std::string structure_path; // "/" + role per level, e.g. "/Document/TOC/TOCI"
  std::optional<std::string> text_excerpt;
  std::string problem_code = "toci_without_link";
  Json to_json() const;
};

struct TociLinkTargetFinding {
  std::optional<int> page;
  std::string dest_name; // empty for explicit destinations
  std::string fit_type;  // "/Fit", "/FitB", "/FitR" or "/FitV"
  std::string toci_text;
  Json to_json() const;
};

struct TociDestinationAccuracyFinding {
  std::optional<int> page;
  std::optional<int> dest_page;
  std::optional<double> dest_y;
  std::optional<double> nearest_heading_y;
  std::optional<double> offset;
  std::string reason; // "position" or "wrong_heading"
  std::optional<std::string> src_text;
  std::optional<std::string> dest_text;
  Json to_json() const;
};

// Links whose in-document destination is a page (or cannot be resolved) rather than a
// structure element. With `with_text_context` each finding carries the text under the link
// and the beginning of the target page; without it no page text is read.
std::vector<IntraDocDestinationFinding>
check_intra_document_destinations(const std::string &pdf_path, bool with_text_context = false);

// Notes (footnotes, endnotes) that have no /ID, or whose /ID no element refers to and whose
// page has no footnote marker link.
std::vector<NoteReferenceFinding> check_note_reference_linking(const std::string &pdf_path);

// Table-of-contents items (TOCI) without a Link element below them.
std::vector<TociWithoutLinkFinding> check_toci_without_link(const std::string &pdf_path);

// Table-of-contents links whose destination shows the whole page (at most one per item).
std::vector<TociLinkTargetFinding> check_toci_link_targets(const std::string &pdf_path);

// Table-of-contents links to an /XYZ position that misses the nearest heading by more than
// `tolerance` points (and at most HEADING_Y_MAX_MISS), or lands next to a line that starts
// with another code than the entry ("E0010" for "E0009").
std::vector<TociDestinationAccuracyFinding>
check_toci_destination_accuracy(const std::string &pdf_path,
                                double tolerance = HEADING_Y_TOLERANCE);

} // namespace zelvora::services
