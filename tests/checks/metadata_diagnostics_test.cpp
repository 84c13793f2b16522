/*
 * Builds small one-page PDFs on disk, runs the document metadata diagnostics and the candidate
 * observations over them, and checks the JSON summaries, statuses and warnings they produce. The
 * helper diagnose writes each document into its own temporary directory and stores the
 * observations under "_observations" beside the diagnostics, and candidate reads them back by
 * index. Index 0 is the PDF/UA identifier candidate and index 1 the DisplayDocTitle candidate. The
 * table part feeds hand-built structure trees to the table summary and counts headers, scopes and
 * grids.
 */
#include "checks/metadata_diagnostics.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// Wraps the given rdf:Description attributes and child properties in a full XMP packet that
// already declares the dc and pdfuaid prefixes, so callers pass only the parts under test.
std::string xmp_packet(const std::string &description_attrs, const std::string &properties) {
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
         "xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\" " +
         description_attrs + ">" + properties +
         "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A one-page document with the given catalog entries, information dictionary and XMP.
Json diagnose(const std::string &catalog_extra, const std::string &info,
              const std::optional<std::string> &xmp) {
  test::TempDir dir;
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  // The page and the catalog refer to the pages node as 2 0 R rather than through the pages
  // variable, so catalog and pages must stay the first two objects added.
  const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  std::string metadata;
  // Without XMP the catalog gets no /Metadata entry at all, which is the "missing" parse status
  // case.
  if (xmp) {
    metadata = " /Metadata " +
               std::to_string(b.add("<< /Type /Metadata /Subtype /XML /Length " +
                                    std::to_string(xmp->size()) + " >>\nstream\n" + *xmp +
                                    "\nendstream")) +
               " 0 R";
  }
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + metadata + " >>");
  // An empty info string leaves /Info out of the trailer; otherwise the dictionary is added as its
  // own object and referenced.
  const std::string trailer = info.empty() ? "" : "/Info " + std::to_string(b.add(info)) + " 0 R";
  const std::string pdf = b.build(cat, trailer);
  test::write_text(dir.path() / "m.pdf", pdf);
  Json d = build_document_metadata_diagnostics((dir.path() / "m.pdf").string());
  // The observations are derived from the finished diagnostics and stored inside the returned
  // value, so candidate can reach them without a second run.
  d["_observations"] = build_metadata_candidate_observations(d);
  return d;
}

// Returns a reference into d, so d must outlive the use of the result.
const Json &candidate(const Json &d, int index) { return d["_observations"]["candidates"][index]; }

TEST(MetadataDiagnostics, CatalogAndViewerPreferences) {
  // An empty /Lang string still counts as present, yet its value is reported as null.
  const Json empty_lang = diagnose("/Lang ()", "", std::nullopt);
  EXPECT_EQ(empty_lang["catalog_metadata_summary"]["catalog_lang_present"], true);
  EXPECT_TRUE(empty_lang["catalog_metadata_summary"]["catalog_lang"].is_null());
  EXPECT_EQ(empty_lang["metadata_summary"]["has_catalog_lang"], true);

  const Json shown = diagnose("/ViewerPreferences << /DisplayDocTitle true >>", "", std::nullopt);
  EXPECT_EQ(shown["metadata_summary"]["display_doc_title"], true);
  EXPECT_EQ(candidate(shown, 1)["diagnostic_status"], "visible");
  const Json hidden = diagnose("/ViewerPreferences << /DisplayDocTitle false >>", "", std::nullopt);
  EXPECT_EQ(candidate(hidden, 1)["diagnostic_status"], "not_visible");
  // With no ViewerPreferences at all, the title candidate is not_visible and carries a warning,
  // and the consistency value stays null instead of false.
  const Json none = diagnose("", "", std::nullopt);
  EXPECT_EQ(candidate(none, 1)["diagnostic_status"], "not_visible");
  EXPECT_EQ(candidate(none, 1)["warnings"], Json::array({"ViewerPreferences-Dictionary fehlt."}));
  EXPECT_EQ(none["metadata_consistency_observations"]["display_doc_title_enabled"], nullptr);
  EXPECT_EQ(none["xmp_metadata_summary"]["xmp_parse_status"], "missing");
  EXPECT_EQ(candidate(none, 0)["diagnostic_status"], "not_visible");
}

TEST(MetadataDiagnostics, XmpIdentifier) {
  struct Case {
    std::string label;
    std::string xmp;
    std::string parse_status;
    std::string identifier_status;
    // Json rather than string, so that cases without an identifier can expect null.
    Json part;
  };
  // The order matters: cases[4] and cases[5] are reused further down by index.
  const std::vector<Case> cases = {
      {"element", xmp_packet("", "<pdfuaid:part>1</pdfuaid:part><dc:title/>"), "parsed", "visible",
       "1"},
      {"attribute", xmp_packet("pdfuaid:part=\"1\"", ""), "parsed", "visible", "1"},
      {"none", xmp_packet("", "<dc:language/>"), "parsed", "not_visible", nullptr},
      {"syntax error", "<x:xmpmeta><rdf:RDF>", "parse_warning", "not_evaluable", nullptr},
      {"part 3", xmp_packet("", "<pdfuaid:part>3</pdfuaid:part>"), "parsed", "visible", "3"},
      {"two megabytes",
       xmp_packet("", "<pdfuaid:part>1</pdfuaid:part>") + std::string(2u << 20, ' '), "parsed",
       "visible", "1"},
      {"external entity",
       "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
           xmp_packet("", "<pdfuaid:part>&e;</pdfuaid:part>"),
       "parsed", "visible", "&e;"},
  };
  for (const Case &c : cases) {
    const Json d = diagnose("/Lang (de)", "", c.xmp);
    EXPECT_EQ(d["xmp_metadata_summary"]["xmp_parse_status"], c.parse_status) << c.label;
    EXPECT_EQ(candidate(d, 0)["diagnostic_status"], c.identifier_status) << c.label;
    EXPECT_EQ(d["xmp_metadata_summary"]["pdfua_part"], c.part) << c.label;
    // Every case must report that no raw XMP is output and must contain no "root:" anywhere in the
    // dump.
    EXPECT_EQ(d["xmp_metadata_summary"]["raw_xmp_output"], false);
    EXPECT_EQ(d.dump().find("root:"), std::string::npos) << c.label;
  }
  // The 2 MiB of trailing spaces push the packet past max_xmp_bytes (1048576), which yields a
  // warning, but the packet is parsed anyway.
  const Json big = diagnose("", "", cases[5].xmp);
  EXPECT_NE(big["warnings"].dump().find(
                "ueberschreitet max_xmp_bytes (1048576); Parsing dennoch versucht."),
            std::string::npos);
  const Json part3 = diagnose("", "", cases[4].xmp);
  // A part other than 1 (here 3) is still visible but asks for manual review.
  EXPECT_EQ(candidate(part3, 0)["manual_review_recommended"], true);
  const Json ok = diagnose("", "", cases[0].xmp);
  // Known namespaces appear by prefix; the x namespace appears by its full URI.
  EXPECT_EQ(ok["xmp_metadata_summary"]["namespaces_seen"],
            Json::array({"adobe:ns:meta/", "dc", "pdfuaid", "rdf"})); // unknown ones in full
  EXPECT_EQ(ok["metadata_summary"]["pdfua_identifier"]["source"], "xmp");
}

// Only the title value is exposed; the producer is reduced to has_producer, and its text must not
// appear anywhere in the output.
TEST(MetadataDiagnostics, InformationValuesStayPrivate) {
  const Json d =
      diagnose("", "<< /Producer (Geheim-Werkzeug 9) /Title (Jahresbericht) >>", std::nullopt);
  EXPECT_EQ(d["metadata_summary"]["has_info_dict"], true);
  EXPECT_EQ(d["document_info_summary"]["has_producer"], true);
  EXPECT_EQ(d["metadata_summary"]["title_value"], "Jahresbericht");
  EXPECT_EQ(d["document_info_summary"]["fields_present"], Json::array({"Title", "Producer"}));
  EXPECT_EQ(d.dump().find("Geheim"), std::string::npos);
  // A missing information dictionary is the first warning of a document with nothing else to
  // report.
  const Json no_info = diagnose("", "", std::nullopt);
  EXPECT_EQ(no_info["metadata_summary"]["has_info_dict"], false);
  EXPECT_EQ(no_info["warnings"][0], "Kein Document Info Dictionary vorhanden.");
}

TEST(MetadataDiagnostics, SectionsAndPreviewChain) {
  // The empty StructTreeRoot dictionary is enough for struct_tree_root_present, and the
  // element-form identifier makes the first preview rule not report.
  const Json d = diagnose("/ViewerPreferences << /DisplayDocTitle true >> /StructTreeRoot << >>",
                          "", xmp_packet("", "<pdfuaid:part>1</pdfuaid:part><dc:title/>"));
  const Json section = compact_metadata_section(d);
  EXPECT_EQ(section["available"], true);
  EXPECT_EQ(section["summary"]["consistency_observations"]["pdfua_identifier_present"], true);
  EXPECT_EQ(section["summary"]["consistency_observations"]["struct_tree_root_present"], true);
  const Json preview = compact_disabled_rule_preview_section(d);
  ASSERT_EQ(preview["rules"].size(), 2u);
  EXPECT_EQ(preview["rules"][0]["prototype_result"], "would_not_report");
  EXPECT_EQ(preview["rules"][0]["would_create_finding"], false);
  EXPECT_EQ(preview["summary"]["would_create_finding_count"], 0);
  // A null diagnostics value yields an unavailable section with a skip warning instead of a
  // failure.
  const Json missing = compact_candidate_observations_section(Json());
  EXPECT_EQ(missing["available"], false);
  EXPECT_EQ(
      missing["warnings"],
      Json::array({"Metadaten-Diagnose nicht verfuegbar; Kandidatenvorschau uebersprungen."}));
  // A path that does not exist gives ok false and an error naming the path.
  const Json absent = build_document_metadata_diagnostics("/nicht/da.pdf");
  EXPECT_EQ(absent["ok"], false);
  EXPECT_EQ(absent["error"], "PDF-Datei nicht gefunden: /nicht/da.pdf");
}

} // namespace
} // namespace zelvora::services

#include "checks/table_diagnostics.hpp"

namespace zelvora::services {
namespace {

Json table_cell(const std::string &type, const Json &values = Json::object(),
                const std::string &id = "") {
  // The attributes hold a one-element list with a Table-owned attribute set; the id is set only
  // when one is given.
  Json attributes{{"structure_attributes", {{{"owner", "Table"}, {"values", values}}}}};
  if (!id.empty()) {
    attributes["id"] = id;
  }
  return {{"structure_type", type}, {"attributes", attributes}, {"children", Json::array()}};
}

Json table_row(std::vector<Json> cells) { return {{"structure_type", "TR"}, {"children", cells}}; }

TEST(TableDiagnostics, CountsHeadersScopesAndGrids) {
  // The first table has column-scoped TH cells, one with the id h1, and a TD whose /Headers names
  // h1 and one unknown id. That gives 2 header values, 1 of which matches a structure id.
  const Json scoped = {
      {"structure_type", "Table"},
      {"children",
       {table_row({table_cell("TH", {{"Scope", "Column"}}, "h1"),
                   table_cell("TH", {{"Scope", "Column"}})}),
        table_row({table_cell("TD", {{"Headers", {"h1", "fehlt"}}}), table_cell("TD")})}}};
  // Two TH cells over a single-TD row form no regular grid, so only the first table counts as
  // having a grid model.
  const Json ragged = {
      {"structure_type", "Table"},
      {"children",
       {table_row({table_cell("TH"), table_cell("TH")}), table_row({table_cell("TD")})}}};
  const Json tree = {{"structure_type", "Document"}, {"children", {scoped, ragged}}};
  const Json s = build_table_diagnostics_summary(tree);
  // Pins the number of summary keys, so an added or dropped key fails here.
  EXPECT_EQ(s.size(), 13u);
  EXPECT_EQ(s["tables_total"], 2);
  EXPECT_EQ(s["tables_with_scope"], 1);
  EXPECT_EQ(s["tables_with_headers"], 1);
  EXPECT_EQ(s["tables_with_scope_and_headers"], 1);
  EXPECT_EQ(s["tables_with_grid_model"], 1);
  EXPECT_EQ(s["tables_with_default_scope_candidates"], 1);
  EXPECT_EQ(s["headers_values_total"], 2);
  EXPECT_EQ(s["headers_values_matching_structure_ids"], 1);
  // The data cells are the 2 TDs of the first table plus the 1 TD of the second, which makes 3.
  EXPECT_EQ(s["data_cells_considered_total"], 3);
  EXPECT_EQ(s["data_cells_with_possible_scope_coverage_total"], 3);
  EXPECT_EQ(s["data_cells_with_explicit_headers_total"], 1);
  // One table is rated high, the other low, and none medium.
  EXPECT_EQ(s["diagnostic_confidence_counts"], Json({{"high", 1}, {"medium", 0}, {"low", 1}}));
  EXPECT_EQ(compact_table_diagnostics_section(Json())["available"], false);
  EXPECT_EQ(compact_table_diagnostics_section(tree)["available"], true);
}

} // namespace
} // namespace zelvora::services
