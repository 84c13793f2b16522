#pragma once
// What a freshly drawn report PDF still needs after cairo has written it: the entries of a
// tagged PDF/UA-1 document that cairo does not write (language, XMP with the PDF/UA
// identification, displayed title, figure alternatives, header scopes, link descriptions,
// artifacts), the product's provenance stamp and an sRGB output intent.
//
// Plain interface: bytes in, bytes out. None of these steps ever fails a report: on any error
// the input comes back unchanged.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::pdf {

// One Figure structure element: its alternative text and, in default user space (points,
// origin bottom left), the box it covers on its page.
struct FigureFacts {
  std::string alt;
  std::optional<std::array<double, 4>> bbox; // llx lly urx ury
};

struct ReportFinishOptions {
  std::string language; // catalog /Lang and dc:language, e.g. "de"
  std::string title;    // /Title and dc:title (shown in the viewer's title bar)
  std::string author;   // /Author and dc:creator
  std::string subject;  // /Subject and dc:description
  // Per Figure element in the order of the structure tree (depth first).
  std::vector<FigureFacts> figures;
  // Per TH element in the order of the structure tree: "Column", "Row" or "Both" (a missing
  // entry gives "Column").
  std::vector<std::string> header_scopes;
  // Per link annotation in page order: the description written as /Contents (a missing or
  // empty entry gives "Link: " followed by the link's address).
  std::vector<std::string> link_contents;
  // Content outside every marked-content sequence is wrapped as /Artifact.
  bool mark_untagged_as_artifact = true;
  // In the same pass: what add_provenance_metadata and add_srgb_output_intent do (so that the
  // XMP packet repeats the stamped producer and keywords).
  bool provenance_stamp = false;
  bool srgb_output_intent = false;
};

// Completes a tagged PDF written by cairo: catalog /Lang, /MarkInfo, /ViewerPreferences
// /DisplayDocTitle, an XMP packet with dc:title and pdfuaid:part 1, document information,
// /Tabs /S on pages with annotations, /Alt and /BBox on figures, /Scope on header cells,
// /Contents on links, an explicit /CIDToGIDMap on embedded CID TrueType fonts, and untagged
// content wrapped as artifacts.
std::string finish_tagged_report(const std::string &pdf, const ReportFinishOptions &options);

// The fixed origin text of the provenance stamp (parts separated by " · ").
std::string provenance_origin_text();

// /Producer and /Creator become the tool label, /Keywords and /ZelvoraOrigin the origin text;
// the other document-information entries are kept. Empty input comes back as it is.
std::string add_provenance_metadata(const std::string &pdf);

// Adds an sRGB output intent (GTS_PDFA1) unless the catalog already has a non-empty
// /OutputIntents array. Empty input comes back as it is.
std::string add_srgb_output_intent(const std::string &pdf);

// The sRGB ICC profile (version 2), made once per process; empty when it cannot be made.
const std::string &srgb_icc_profile();

} // namespace zelvora::pdf
