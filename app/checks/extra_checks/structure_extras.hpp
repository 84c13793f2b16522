#pragma once
// Optional extra checks on the raw structure tree: tag constellations that assistive
// technology reads badly (block containers inside links, figures holding whole content
// hierarchies, lists in paragraphs, spans straight under captions, figures and links without
// /Placement), structure references whose marked content does not exist, and annotations
// without a description.
//
// Each takes the stored PDF's path, never fails (an unreadable file gives an empty list, an
// unreadable part of it fewer findings) and returns its finding records. A structure tree that
// holds one of its own ancestors is walked up to the repeated element; the findings met so far
// are kept. Page numbers are 1-based.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

// An annotation (other than Popup, PrinterMark, TrapNet, Watermark) without a non-blank
// /Contents, /TU or /Alt.
struct AnnotationContentsFinding {
  int page = 0;
  int annot_index = 0;                     // 0-based position in the page's /Annots
  std::string subtype = "unknown";         // without "/"
  std::optional<std::vector<double>> rect; // four numbers
  std::string problem_code = "annotation_contents_empty";
  Json to_json() const;
};

// A Div, Part or Sect directly inside a Link.
struct ContainerInLinkFinding {
  std::optional<int> page;
  std::string child_tag;
  std::string structure_path; // "/Document/P/Link/Sect"
  std::string problem_code = "container_in_link";
  Json to_json() const;
};

// A Figure or Note outside inline tags, or a Reference in a Caption, without /Placement.
struct FigurePlacementFinding {
  std::optional<int> page;
  std::optional<std::string> alt_text_excerpt;
  std::string structure_type; // "Figure", "Note" or "Reference"
  std::string parent_role;    // empty at the top level
  std::string context;        // "text_flow" or "block"
  std::string problem_code;   // "figure_in_text_flow", "note_without_placement", …
  std::optional<int> obj_id;
  Json to_json() const;
};

// A Figure with a block container (Art, Div, Part, Sect, Aside, Document, BlockQuote) as a
// direct structure child.
struct FigureSubstructureFinding {
  std::optional<int> page;
  std::string child_tag;
  std::optional<std::string> figure_alt_excerpt;
  std::string problem_code = "figure_with_substructure";
  Json to_json() const;
};

// A list (L) or a Table directly inside a P.
struct LinPFinding {
  std::optional<int> page;
  std::string structure_path; // "Document/P/L"
  std::string element;        // "L" or "Table"
  std::string problem_code = "l_in_p";
  Json to_json() const;
};

// A Link directly inside a block container without /Placement.
struct LinkPlacementFinding {
  std::optional<int> page;
  std::string element_tag = "Link";
  std::string parent_tag;
  std::string structure_path;           // "/Document/Sect/Link"
  std::optional<std::string> link_text; // the URI of the link annotation
  std::string problem_code = "link_placement";
  Json to_json() const;
};

// A structure reference (integer kid or marked-content reference) to an MCID that the page's
// content (or, with /Stm, the named stream) never opens.
struct DanglingMcidFinding {
  std::optional<int> page;
  int mcid = 0;
  std::string struct_type; // /S as written, "?" when missing
  std::string tag_path;    // "Document[1]>Sect[2]>P[3]"
  Json to_json() const;
};

// A Span directly inside a Caption or BlockQuote.
struct SpanInCaptionFinding {
  std::optional<int> page;
  std::string structure_path; // "Document/Figure/Caption/Span"
  std::string problem_code;   // "span_in_caption" or "span_in_blockquote"
  std::string parent_type;    // "Caption" or "BlockQuote"
  std::string parent_text;    // the parent's marked-content text, shortened
  Json to_json() const;
};

std::vector<AnnotationContentsFinding> check_annotation_contents(const std::string &pdf_path);
std::vector<ContainerInLinkFinding> check_container_in_link(const std::string &pdf_path);
std::vector<FigurePlacementFinding> check_figure_placement_attribute(const std::string &pdf_path);
std::vector<FigureSubstructureFinding> check_figure_with_substructure(const std::string &pdf_path);
std::vector<LinPFinding> check_l_in_p(const std::string &pdf_path);
std::vector<LinkPlacementFinding> check_link_placement(const std::string &pdf_path);
std::vector<DanglingMcidFinding> check_mcid_reference_without_content(const std::string &pdf_path);
std::vector<SpanInCaptionFinding> check_span_in_caption(const std::string &pdf_path);

} // namespace zelvora::services
