/*
 * Unit tests for heuristic checks that read a diagnostic report as JSON and return findings. Small
 * helpers compose structure-tree nodes, and report() places a tree, a catalog language, a PDF path
 * and a page count at the nested paths the detectors read. write_pdf() writes tiny multi-page PDFs
 * into a temporary directory for the checks that also open the file. Each test compares a
 * detector's JSON output with the exact expected findings, so the German message texts and the key
 * order of the expected objects must match. The last tests run the combined bmuv_sections() on an
 * empty report, a mixed tree, a 20000-level chain and every fixture and corpus file.
 */
#include "checks/bmuv/bmuv_heuristics.hpp"
#include "checks/mvp_diagnostic_report.hpp"
#include "pdf/document_cache.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// --- tag-tree fixtures ----------------------------------------------------------------------

// A node as the report stores it: type, own text, children, page.
Json n(const std::string &type, const std::string &text = "", std::vector<Json> kids = {},
       std::optional<int> page = std::nullopt) {
  Json node = Json::object();
  // Every node gets the same node_id "n", so ids are not distinct within a tree.
  node["node_id"] = "n";
  node["structure_type"] = type;
  // A null role means no role mapping; mapped() sets a custom type and its standard role.
  node["role"] = nullptr;
  // Empty text is stored as JSON null, not as "", so every node built by k() has null text.
  node["text"] = text.empty() ? Json(nullptr) : Json(text);
  // Without a page the node has page null; on_page() can overwrite it afterwards.
  node["page"] = page ? Json(*page) : Json(nullptr);
  // has_lang starts false; the language test sets it true on one subtree, which is then expected
  // to be skipped.
  node["attributes"] = Json({{"has_lang", false}});
  node["children"] = Json::array();
  // The kids vector was taken by value, so each child is moved into the array rather than copied.
  for (Json &kid : kids) {
    node["children"].push_back(std::move(kid));
  }
  return node;
}

// A node with children and no text of its own.
Json k(const std::string &type, std::vector<Json> kids, std::optional<int> page = std::nullopt) {
  return n(type, "", std::move(kids), page);
}

// The node is taken by value, so the caller's node is untouched; any existing page is replaced.
Json on_page(int page, Json node) {
  node["page"] = page;
  return node;
}

// A custom type mapped to a standard role.
Json mapped(const std::string &custom, const std::string &role, Json node) {
  // All other fields stay, e.g. mapped("Bild", "Figure", n("Figure")) gives structure_type "Bild"
  // with role "Figure".
  node["structure_type"] = custom;
  node["role"] = role;
  return node;
}

// An empty pdf_path stands for no file, so the size and annotation lookups have nothing to open;
// page_count stays null unless a test passes a number, as RepeatedTexts does with 30.
Json report(Json tree, const std::string &pdf_path = "", const std::string &lang = "de-DE",
            Json page_count = nullptr) {
  Json r = Json::object();
  r["pdf_path"] = pdf_path;
  r["file_summary"] = Json({{"page_count", page_count}});
  r["sections"] = Json::object();
  // Chained operator[] on a fresh object builds the whole nested path to the catalog language.
  r["sections"]["metadata_diagnostics"]["summary"]["metadata_summary"]["catalog_lang_value"] = lang;
  r["sections"]["structure_tree_summary"]["tree"] = std::move(tree);
  return r;
}

// The root gets page 1 by default; expected findings report page 1 for descendants with no page of
// their own.
Json doc(std::vector<Json> kids, int page = 1) { return k("Document", std::move(kids), page); }

// One table-driven case: the name is streamed on failure, tree is the input and expected the exact
// detector output.
struct Case {
  std::string name;
  Json tree;
  Json expected;
};

// --- PDF fixtures ---------------------------------------------------------------------------

std::string stream_object(const std::string &data) {
  // /Length is data.size(), the byte count between "stream\n" and "\nendstream"; a wrong count
  // would make the stream unreadable.
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Pages with their content and /Annots (the inside of [ ], may use PAGE for the page itself).
fs::path write_pdf(const test::TempDir &dir, const std::string &name,
                   const std::vector<std::pair<std::string, std::string>> &pages) {
  // add() returns the object number used in "N 0 R" references, and set() fills the body of a
  // number reserved earlier.
  test::PdfBuilder b;
  // The catalog and the page tree are reserved empty first so pages can name the tree as /Parent
  // before its body exists.
  const int catalog = b.add("");
  const int tree = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (const auto &[content, annots] : pages) {
    const int stream = b.add(stream_object(content));
    // The page is reserved before its body is written so its own number is known for the PAGE
    // replacement below.
    const int page = b.add("");
    std::string own = annots;
    // The search restarts from the start after each replacement and ends because "N 0 R" contains
    // no "PAGE"; e.g. for page 6, "[PAGE /Fit]" becomes "[6 0 R /Fit]".
    for (size_t at = own.find("PAGE"); at != std::string::npos; at = own.find("PAGE")) {
      own.replace(at, 4, std::to_string(page) + " 0 R");
    }
    b.set(page, "<< /Type /Page /Parent " + std::to_string(tree) +
                    " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                    std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(stream) +
                    " 0 R /Annots [" + own + "] >>");
    // Page references are collected in order, space-separated, for the /Kids array.
    kids += std::to_string(page) + " 0 R ";
  }
  // /Count is pages.size(), so a two-entry vector yields a two-page file.
  b.set(tree,
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const fs::path path = dir.path() / name;
  test::write_text(path, b.build(catalog));
  return path;
}

// --- containers and captions ----------------------------------------------------------------

TEST(BmuvContainers, MarkerTests) {
  // One text with the expected result of both predicates.
  struct Marker {
    std::string text;
    bool source;
    bool caption;
  };
  // By these expectations a source word needs a following colon or period, "(c)" needs a number
  // after it, case and leading spaces do not matter, and no-break or ideographic spaces count as
  // spaces; a caption needs label, space, whole number and then a separator or text, so "Abbildung
  // 3", "Abbildung3:", "Abbildung 3a" and "Bildung" all fail.
  const std::vector<Marker> cases = {
      {"Quelle: Amt", true, false},
      {"  quellen. Archiv", true, false},
      {"Photo\u00A0credit: Studio", true, false},
      {"Copyright. Land", true, false},
      {"© 2024 Amt", true, false},
      {"(c) 2023 Amt", true, false},
      {"(C)\u3000 7", true, false},
      {"(c) Amt", false, false},
      {"Quelle Amt", false, false},
      {"Abbildung 3: Lageplan", false, true},
      {"ABB. 3 Lageplan", false, true},
      {"Tabelle 2 – Kosten", false, true},
      {"Figure 12)", false, true},
      {"Fig.\u00A04 Karte", false, true},
      {"Abbildung 3", false, false},
      {"Abbildung3: Lageplan", false, false},
      {"Abbildung 3a", false, false},
      {"Bildung 3: Schulen", false, false},
      {"Abbildungen zeigen", false, false},
  };
  for (const Marker &m : cases) {
    // The text is streamed so a failing case names itself.
    EXPECT_EQ(is_source_marker(m.text), m.source) << m.text;
    EXPECT_EQ(is_caption_marker(m.text), m.caption) << m.text;
  }
}

// The four fields every container finding shares; page is the parent's page and figure_page the
// figure's own.
Json container_finding(const std::string &kind, const std::string &parent, Json page,
                       Json figure_page) {
  return Json(
      {{"kind", kind}, {"parent_type", parent}, {"page", page}, {"figure_page", figure_page}});
}

// Keys from more overwrite or extend the copied finding, which lets one base serve several finding
// kinds.
Json with(Json finding, const Json &more) {
  for (const auto &[key, value] : more.items()) {
    finding[key] = value;
  }
  return finding;
}

TEST(BmuvContainers, FiguresWithCaptionsAndSources) {
  // The messages must match the detector's wording exactly because whole JSON values are compared.
  const std::string source_before = "Quellenangabe steht vor dem Bild (BMUV: unten empfohlen)";
  const std::string caption_after = "Bildunterschrift steht nach dem Bild (BMUV: oben empfohlen)";
  // Div, Sect and Figure parents hold a figure without findings, while P and a typeless root give
  // missing_container. The crowded Div has 7 children against max_allowed 4. With three adjacent
  // figures counted as one, the other Div has caption, figure group and P, which is 3, so it gives
  // nothing. With the caption first, caption_position is "vor". The root has no page, so page is
  // null while figure_page is 3.
  const std::vector<Case> cases = {
      {"caption in a Div", doc({k("Div", {n("Caption", "Abbildung 1: Karte"), n("Figure")})}),
       Json::array()},
      {"caption in a P",
       doc({k("P", {n("Caption", "Abbildung 1: Karte"), mapped("Bild", "Figure", n("Figure"))})}),
       Json::array({with(container_finding("missing_container", "P", 1, 1),
                         {{"caption_text", "Abbildung 1: Karte"},
                          {"caption_position", "vor"},
                          {"source_text", ""},
                          {"source_position", ""}})})},
      {"root without type, figure on its own page",
       k("", {on_page(2, n("P", "Text")), n("Caption", "Abb. 2 Plan"), on_page(3, n("Figure"))}),
       Json::array({with(container_finding("missing_container", "(root)", nullptr, 3),
                         {{"caption_text", "Abb. 2 Plan"},
                          {"caption_position", "vor"},
                          {"source_text", ""},
                          {"source_position", ""}})})},
      {"crowded Div",
       doc({k("Div", {n("Caption", "Abbildung 1: Karte"), n("Figure"), n("P", "a"), n("P", "b"),
                      n("P", "c"), n("Caption", "Abbildung 2: Plan"), n("Figure")})}),
       Json::array({with(container_finding("not_dedicated_container", "Div", 1, 1),
                         {{"container_child_count", 7},
                          {"max_allowed", 4},
                          {"caption_text", "Abbildung 1: Karte"},
                          {"caption_position", "vor"},
                          {"source_text", ""},
                          {"source_position", ""}})})},
      {"three figures count as one",
       doc({k("Div", {n("Caption", "Abbildung 1: Karte"), n("Figure"), n("Figure"), n("Figure"),
                      n("P", "Text")})}),
       Json::array()},
      {"caption as P, source after",
       doc({k("Div", {n("P", "Abbildung 3: Lageplan"), n("Figure"), n("P", "Quelle: Amt")})}),
       Json::array(
           {with(container_finding("caption_as_p_not_tag", "Div", 1, 1),
                 {{"caption_text", "Abbildung 3: Lageplan"}, {"caption_position", "vor"}})})},
      {"source before", doc({k("Div", {n("P", "Quelle: Amt"), n("Figure")})}),
       Json::array({with(
           container_finding("wrong_order", "Div", 1, 1),
           {{"issues", {source_before}}, {"caption_text", ""}, {"source_text", "Quelle: Amt"}})})},
      {"source before and caption after",
       doc({k("Sect", {n("P", "Quelle: Amt"), n("Figure"), n("Caption", "Abbildung 4: Plan")})}),
       Json::array({with(container_finding("wrong_order", "Sect", 1, 1),
                         {{"issues", {caption_after, source_before}},
                          {"caption_text", "Abbildung 4: Plan"},
                          {"source_text", "Quelle: Amt"}})})},
      {"source tagged as caption", doc({k("Div", {n("Caption", "Quelle: Archiv"), n("Figure")})}),
       Json::array({with(container_finding("source_as_caption_tag", "Div", 1, 1),
                         {{"source_text", "Quelle: Archiv"}, {"source_position", "vor"}})})},
      {"figure as container", doc({k("Figure", {n("Caption", "Abbildung 1: Karte"), n("Figure")})}),
       Json::array()},
      {"no caption or source", doc({k("P", {n("P", "Text"), n("Figure"), n("Span", "x")})}),
       Json::array()},
  };
  // Each case runs against a report with the default language and no PDF path.
  for (const Case &c : cases) {
    EXPECT_EQ(detect_figure_without_container(report(c.tree)), c.expected) << c.name;
  }
}

TEST(BmuvContainers, TablesWithCaptions) {
  // Figure is a container for figures but not for tables; a caption after the table gives
  // wrong_order with table wording, and a Caption inside the Table itself needs no container.
  const std::vector<Case> cases = {
      {"caption in a Sect", doc({k("Sect", {n("Caption", "Tabelle 2: Kosten"), n("Table")})}),
       Json::array()},
      {"Figure is no container for tables",
       doc({k("Figure", {n("Caption", "Tabelle 2: Kosten"), n("Table")})}),
       Json::array({with(container_finding("missing_container", "Figure", 1, 1),
                         {{"caption_text", "Tabelle 2: Kosten"},
                          {"caption_position", "vor"},
                          {"source_text", ""},
                          {"source_position", ""}})})},
      {"caption after", doc({k("Div", {n("Table"), n("Caption", "Tabelle 2: Kosten")})}),
       Json::array({with(
           container_finding("wrong_order", "Div", 1, 1),
           {{"issues", {"Tabellenunterschrift steht nach der Tabelle (BMUV: oben empfohlen)"}},
            {"caption_text", "Tabelle 2: Kosten"},
            {"source_text", ""}})})},
      {"caption inside the table",
       doc({k("Div", {k("Table", {n("Caption", "Tabelle 2: Kosten"), n("TR")})})}), Json::array()},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(detect_table_without_container(report(c.tree)), c.expected) << c.name;
  }
}

TEST(BmuvContainers, CaptionsFarFromTheirPartner) {
  // The tables are on pages 3 and 4 and both captions on page 9, so the gap to the nearest table
  // is 9 - 4 = 5; only the table caption is checked against tables.
  const Json tables_3_4 = doc({on_page(3, n("Table")), on_page(4, n("Table")),
                               on_page(9, n("Caption", "Tabelle 2: Kosten")),
                               on_page(9, n("Caption", "Abbildung 1: Karte"))});
  EXPECT_EQ(detect_caption_far_from_partner(report(tables_3_4), "Table"),
            Json::array({{{"kind", "caption_far_from_table"},
                          {"page", 9},
                          {"partner_type", "Table"},
                          {"gap_pages", 5},
                          {"caption_text", "Tabelle 2: Kosten"},
                          {"issues",
                           {"Bildunterschrift steht auf Seite 9, die nächste Tabelle aber 5 Seiten "
                            "entfernt – vermutlich der falschen Tabelle zugeordnet"}}}}));
  // No figures at all: nothing to be far from.
  EXPECT_EQ(detect_caption_far_from_partner(report(tables_3_4), "Figure"), Json::array());

  // The nearest table is on page 8, a gap of 1 from the caption on page 9, which is expected to
  // pass.
  const Json near = doc({on_page(3, n("Table")), on_page(8, n("Table")),
                         on_page(9, n("Caption", "Tabelle 2: Kosten"))});
  EXPECT_EQ(detect_caption_far_from_partner(report(near), "Table"), Json::array());

  // Caption text from the children; "Tab." is a table word, "Bildung" no figure word.
  const Json figures = doc({on_page(1, n("Figure")),
                            on_page(4, k("Caption", {n("Span", "Abb."), n("Span", "3 Karte")})),
                            on_page(6, n("Caption", "Bildung 3: Schulen")),
                            on_page(7, n("Caption", "Tab. 1 Werte")), n("Caption", "Abb 9")});
  EXPECT_EQ(detect_caption_far_from_partner(report(figures), "Figure"),
            Json::array({{{"kind", "caption_far_from_figure"},
                          {"page", 4},
                          {"partner_type", "Figure"},
                          {"gap_pages", 3},
                          {"caption_text", "Abb. 3 Karte"},
                          {"issues",
                           {"Bildunterschrift steht auf Seite 4, die nächste Abbildung aber 3 "
                            "Seiten entfernt – vermutlich der falschen Abbildung zugeordnet"}}}}));
}

// --- footnotes ------------------------------------------------------------------------------

Json footnote(Json page, const std::string &sample) {
  // A footnote candidate found from paragraph text rather than from Note tags.
  return Json({{"kind", "footnote_without_note_tag"}, {"page", page}, {"sample_text", sample}});
}

// marker_num, parent_type and text may be null, so they are taken as Json.
Json note_finding(const std::string &kind, Json page, Json marker, Json parent, Json text,
                  const std::string &sample) {
  return Json({{"kind", kind},
               {"page", page},
               {"marker_num", marker},
               {"parent_type", parent},
               {"text", text},
               {"sample_text", sample}});
}

TEST(BmuvFootnotes, StructureCases) {
  // long_text is 95 characters.
  const std::string long_text(95, 'x');
  // Lbl and text joined, cut to 89 characters plus an ellipsis.
  const std::string long_excerpt = "\u00B9\u00B2 " + long_text.substr(0, 86) + "\u2026";
  // Expected results: a marker equal to its page removes every finding in that case, a lone "30
  // Euro" line gives nothing, and an upper-case heading is dropped while "3 Siehe Anhang" stays.
  // Lines inside L/LI give nothing, and Span texts are joined. A Lbl-labelled Note gets its marker
  // number and a "Fußnote N: " sample; a Lbl of "x" gives a null marker and no prefix, and that
  // note takes page 6 from its child. Under the Document both note kinds appear. A reference in
  // the same P, the same TD or the previous sibling counts; one in the TOC does not.
  const std::vector<Case> cases = {
      {"two candidates keep each other",
       doc({on_page(7, n("P", "3 Siehe Anhang")), on_page(8, n("P", "4 Vgl. Bericht"))}),
       Json::array({footnote(7, "3 Siehe Anhang"), footnote(8, "4 Vgl. Bericht")})},
      {"a marker equal to the page is a page number",
       doc({on_page(3, n("P", "3 Siehe Anhang")), on_page(8, n("P", "4 Vgl. Bericht"))}),
       Json::array()},
      {"a lone number", doc({on_page(2, n("P", "30 Euro pro Monat"))}), Json::array()},
      {"upper-case heading",
       doc({on_page(5, n("P", "2 EINLEITUNG UND ZIEL")), on_page(7, n("P", "3 Siehe Anhang"))}),
       Json::array({footnote(7, "3 Siehe Anhang")})},
      {"superscripts, text from children, not in lists or notes",
       doc({on_page(4, k("P", {n("Span", "\u00B9"), n("Span", "Vgl. Bericht")})),
            on_page(4, n("P", "\u00B2\u00A0\u00C4mter")),
            on_page(5, k("L", {k("LI", {n("P", "3 Siehe Anhang")})})),
            on_page(5, n("P", "123 Siehe")), on_page(5, n("P", "1 ab"))}),
       Json::array({footnote(4, "\u00B9 Vgl. Bericht"), footnote(4, "\u00B2\u00A0\u00C4mter")})},
      {"note with Lbl and no reference, in a P",
       doc({k("P", {n("Span", "Text"), k("Note", {n("Lbl", "1"), n("P", "Vgl. Bericht")})})}),
       Json::array({note_finding("note_without_any_reference", 1, 1, "P", "1 Vgl. Bericht",
                                 "Fu\u00DFnote 1: 1 Vgl. Bericht")})},
      {"note with Lbl and no reference, under the Document",
       doc({k("Note", {n("Lbl", "\u00B9\u00B2"), n("P", long_text)})}, 2),
       Json::array({note_finding("note_without_any_reference", 2, 12, "Document", long_excerpt,
                                 "Fu\u00DFnote 12: " + long_excerpt),
                    note_finding("reference_far_from_note", 2, 12, "Document", long_excerpt,
                                 "Fu\u00DFnote 12: " + long_excerpt)})},
      {"note and reference in one P",
       doc({k("P", {n("Span", "Text"), n("Reference", "1"), k("Note", {n("Lbl", "1")})})}),
       Json::array()},
      {"note and reference in different parts of one table cell",
       doc({k("Table", {k("TR", {k("TD", {k("Div", {n("Reference", "1")}),
                                          k("Div", {k("Note", {n("Lbl", "1")})})})})})}),
       Json::array()},
      {"reference in the sibling before the note",
       doc({k("Sect", {k("P", {k("Span", {n("Reference", "1")})}), k("Note", {n("Lbl", "1")})})}),
       Json::array()},
      {"reference three siblings before the note",
       k("Document", {k("Sect", {k("P", {n("Reference", "1")}), n("P", "a"), n("P", "b"),
                                 k("Note", {n("Lbl", "x"), on_page(6, n("P", "Vgl."))})})}),
       Json::array(
           {note_finding("reference_far_from_note", 6, nullptr, "Sect", "x Vgl.", "x Vgl.")})},
      {"reference only in the table of contents, note without text",
       doc({k("TOC", {k("TOCI", {n("Reference", "1")})}), k("Note", {k("Lbl", {})})}),
       Json::array({note_finding("note_without_any_reference", 1, nullptr, "Document", nullptr,
                                 "(Fu\u00DFnotentext nur MCID, nicht aufl\u00F6sbar)"),
                    note_finding("reference_far_from_note", 1, nullptr, "Document", nullptr,
                                 "(Fu\u00DFnotentext nur MCID, nicht aufl\u00F6sbar)")})},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(detect_footnote_structure_issues(report(c.tree)), c.expected) << c.name;
  }
}

// A numbered paragraph set larger than the page's body text is a heading; an unreadable or
// sparse page never drops a candidate.
TEST(BmuvFootnotes, HeadingsBySizeInThePdf) {
  // Page 1 carries a heading line and five lines of 10-point body text; page 2 carries only the
  // heading.
  test::TempDir dir;
  std::string body;
  for (int i = 0; i < 5; ++i) {
    // Body lines sit at y = 600, 580, 560, 540 and 520.
    body += "BT /F1 10 Tf 72 " + std::to_string(600 - 20 * i) + " Td (Fliesstext Zeile) Tj ET ";
  }
  // The font operand is 1 but the text matrix scales by 16, so the drawn size is 16; the page-1
  // result holds only if that scale is counted against the 10-point body.
  const std::string heading = "BT /F1 1 Tf 16 0 0 16 72 750 Tm (4 Grundlagen der Planung) Tj ET ";
  const fs::path pdf = write_pdf(dir, "sizes.pdf", {{heading + body, ""}, {heading, ""}});
  // The root and both paragraphs share the given page, so tree(1) matches the page with body text
  // and tree(2) the sparse page.
  const auto tree = [](int page) {
    return doc({on_page(page, n("P", "4 Grundlagen der Planung")),
                on_page(page, n("P", "5 Siehe Anhang"))},
               page);
  };
  const Json both =
      Json::array({footnote(2, "4 Grundlagen der Planung"), footnote(2, "5 Siehe Anhang")});
  // On page 1 the numbered heading is larger than the body text and drops out, leaving only "5
  // Siehe Anhang".
  EXPECT_EQ(detect_footnote_structure_issues(report(tree(1), pdf.string())),
            Json::array({footnote(1, "5 Siehe Anhang")}));
  // Page 2 has no body text to compare with, so both candidates stay.
  EXPECT_EQ(detect_footnote_structure_issues(report(tree(2), pdf.string())), both);
  // A path that does not exist gives the same result as the sparse page: no candidate is dropped.
  EXPECT_EQ(detect_footnote_structure_issues(report(tree(2), (dir.path() / "no.pdf").string())),
            both);
}

// --- language -------------------------------------------------------------------------------

const std::string kEnglish40 =
    "The ministry supports projects that improve the protection of nature and the environment. "
    "Applications can be submitted until the end of the year. The documents must be complete "
    "and include a description of the planned measures and a short schedule.";
const std::string kGerman40 =
    "Das Bundesministerium f\u00F6rdert Vorhaben, die den Schutz von Natur und Umwelt verbessern. "
    "Antr\u00E4ge k\u00F6nnen bis zum Ende des Jahres gestellt werden. Die Unterlagen m\u00FCssen "
    "vollst\u00E4ndig sein und eine Beschreibung der geplanten Ma\u00DFnahmen, einen Zeitplan "
    "sowie eine \u00DCbersicht aller Kosten enthalten.";
const std::string kEnglish29 =
    "Please read the following instructions carefully before you fill in the form. Incomplete "
    "applications cannot be processed and will be returned to the sender without further notice "
    "or comment.";
const std::string kHalfAndHalf =
    "Das Bundesministerium f\u00F6rdert Vorhaben, die den Schutz von Natur und Umwelt verbessern. "
    "Antr\u00E4ge k\u00F6nnen bis zum Ende des Jahres gestellt werden. The documents must be "
    "complete and include a description of the planned measures, a schedule and an overview.";

TEST(BmuvLanguage, ConfidenceOfRealParagraphs) {
  // Returns a default LanguageConfidence when nothing is detected; the best guess is expected
  // first.
  const auto top = [](const std::string &text) {
    const auto found = language_confidences(text);
    return found.empty() ? LanguageConfidence{} : found.front();
  };
  EXPECT_EQ(top(kEnglish40).language, "en");
  EXPECT_DOUBLE_EQ(top(kEnglish40).confidence, 0.99);
  EXPECT_EQ(top(kGerman40).language, "de");
  EXPECT_DOUBLE_EQ(top(kGerman40).confidence, 0.99);
  // Half in each language: neither reaches the threshold.
  const auto mixed = language_confidences(kHalfAndHalf);
  // Both languages are listed, the top one below LANGUAGE_MIN_CONFIDENCE and the second still
  // above zero.
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_LT(mixed[0].confidence, LANGUAGE_MIN_CONFIDENCE);
  EXPECT_GT(mixed[1].confidence, 0.0);
  // Dutch is none of the five languages; digits are no language.
  EXPECT_TRUE(language_confidences("Het ministerie ondersteunt projecten die de bescherming van "
                                   "natuur en milieu verbeteren. Aanvragen kunnen tot het einde "
                                   "van het jaar worden ingediend.")
                  .empty());
  EXPECT_TRUE(language_confidences("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20").empty());
}

TEST(BmuvLanguage, ForeignPassagesWithoutLang) {
  // has_lang true on this Sect makes its English paragraph on page 3 exempt.
  Json own_lang = k("Sect", {on_page(3, n("P", kEnglish40))});
  own_lang["attributes"]["has_lang"] = true;
  // Only the English paragraph in the page-2 Sect should count: the German one matches the
  // document, the 29-word English one and the mixed one are not reported, and own_lang is exempt.
  const Json tree = doc({on_page(2, k("Sect", {n("P", kEnglish40)})), n("P", kGerman40),
                         n("P", kEnglish29), std::move(own_lang), n("P", kHalfAndHalf)});
  const Json expected = Json::array({{{"page", 2},
                                      {"detected_language", "en"},
                                      {"doc_language", "de"},
                                      {"confidence", 0.99},
                                      {"word_count", 40},
                                      {"tag", "P"},
                                      {"sample_text", first_n_chars(kEnglish40, 160)}}});
  // " DE-de " is expected to compare as "de", so surrounding spaces, letter case and the region
  // part are ignored; the finding takes page 2 from its Sect.
  EXPECT_EQ(detect_foreign_language_passages(report(tree, "", " DE-de ")), expected);
  // With no catalog language there is nothing to compare, so no paragraph is foreign.
  EXPECT_EQ(detect_foreign_language_passages(report(tree, "", "")), Json::array());
  // An English document: the German paragraph is the foreign one.
  const Json english = detect_foreign_language_passages(report(tree, "", "en-GB"));
  ASSERT_EQ(english.size(), 1u);
  EXPECT_EQ(english[0]["detected_language"], "de");
  // The German paragraph has no page of its own and takes page 1 from the root.
  EXPECT_EQ(english[0]["page"], 1);
}

// --- aggregated notes -----------------------------------------------------------------------

Json aggregated(Json page, int footnotes, int labels, int markers, const std::string &sample) {
  // One Note element holding several footnotes, with the counts of notes, Lbl children and number
  // markers found.
  return Json({{"kind", "aggregated"},
               {"page", page},
               {"footnote_count", footnotes},
               {"lbl_count", labels},
               {"marker_count", markers},
               {"sample_text", sample}});
}

Json no_lbl(Json page, const std::string &sample) {
  // A Note whose text is present but which has no Lbl child.
  return Json({{"kind", "no_lbl"}, {"page", page}, {"sample_text", sample}});
}

TEST(BmuvNotes, AggregatedAndUnlabelledNotes) {
  // Two Lbl give footnote_count 2 with the Lbl and P texts joined by spaces, while one Lbl gives
  // nothing. The superscript case expects marker_count 2 and both kinds. Five line starts rise as
  // 1, 2, 5, 9, 10, yet marker_count is 4. Falling numbers 5 then 1 give only no_lbl. In the
  // nested case the outer Note counts both Lbl, even the one three levels down, and gives a single
  // finding.
  const std::vector<Case> cases = {
      {"two Lbl", doc({k("Note", {n("Lbl", "1"), n("P", "Vgl. A"), n("Lbl", "2"), n("P", "B")})}),
       Json::array({aggregated(1, 2, 2, 0, "1 Vgl. A 2 B")})},
      {"one Lbl", doc({k("Note", {n("Lbl", "1"), n("P", "Vgl. Bericht")})}), Json::array()},
      {"unlabelled note", doc({on_page(4, n("Note", "12 Vgl. Bericht"))}),
       Json::array({no_lbl(4, "12 Vgl. Bericht")})},
      {"superscript markers", doc({n("FENote", "\u00B9 Erste Quelle \u00B2 Zweite Quelle \u2070")}),
       Json::array({aggregated(1, 2, 0, 2, "\u00B9 Erste Quelle \u00B2 Zweite Quelle \u2070"),
                    no_lbl(1, "\u00B9 Erste Quelle \u00B2 Zweite Quelle \u2070")})},
      {"rising numbers at line starts",
       doc({k("Note", {n("P", "1 Vgl. A\n 2 Siehe B\n\n5 Ebd.\n9 Zu hoch\n10 x")})}),
       Json::array({aggregated(1, 4, 0, 4, "1 Vgl. A\n 2 Siehe B\n\n5 Ebd.\n9 Zu hoch\n10 x"),
                    no_lbl(1, "1 Vgl. A\n 2 Siehe B\n\n5 Ebd.\n9 Zu hoch\n10 x")})},
      {"falling numbers", doc({n("Note", "5 Vgl. A\n1 Siehe B")}),
       Json::array({no_lbl(1, "5 Vgl. A\n1 Siehe B")})},
      {"nested notes, Lbl deep below",
       doc({k("Note", {n("Lbl", "1"), k("Note", {k("Div", {k("Div", {n("Lbl", "2")})})})})}),
       Json::array({aggregated(1, 2, 2, 0, "1 2")})},
  };
  for (const Case &c : cases) {
    // Each case runs with no page count and no PDF, so only the tree decides.
    EXPECT_EQ(detect_aggregated_notes(report(c.tree)), c.expected) << c.name;
  }
}

// --- running content ------------------------------------------------------------------------

TEST(BmuvRunningContent, LinkTextAndGroups) {
  // Arrows, "<<"/">>", web and mail addresses, and German or English navigation phrases are
  // expected to read as link text.
  for (const std::string link :
       {"<< Zur\u00FCck", "Weiter >>", "\u2190 Start", "Ende \u2192", "siehe https://bmuv.de",
        "Infos: WWW.bmuv.de", "Mail an info@bmuv.de", "Click here", "Mehr Infos",
        "Zur\u00FCck zum Inhalt", "zurueck zur Startseite"}) {
    EXPECT_TRUE(looks_like_link_text(link)) << link;
  }
  // A year, a page label, an "@" without a domain and a bare "www" are not link text.
  for (const std::string text : {"Jahresbericht 2024", "Seite 3", "a @ b", "Hinweis: www"}) {
    EXPECT_FALSE(looks_like_link_text(text)) << text;
  }
  // Page labels map to a fixed group name, English "Page 7" to the same seite_X group as German,
  // while incomplete or extended labels and "Seiten" keep their own text as the group.
  const std::vector<std::pair<std::string, std::string>> groups = {
      {"Seite 3 von 12", "PAGINATION:seite_X_von_Y"},
      {"PAGE 3 OF 12", "PAGINATION:page_X_of_Y"},
      {"Seite 3", "PAGINATION:seite_X"},
      {"Page 7", "PAGINATION:seite_X"},
      {"Seite 3 von", "Seite 3 von"},
      {"Seite 3 Inhalt", "Seite 3 Inhalt"},
      {"Seiten 3", "Seiten 3"}};
  for (const auto &[text, group] : groups) {
    EXPECT_EQ(running_content_group(text), group) << text;
  }
}

TEST(BmuvRunningContent, RepeatedTexts) {
  // Twelve pages, each a Sect whose page is set on the Sect and not on its children.
  std::vector<Json> pages;
  for (int page = 1; page <= 12; ++page) {
    // A pagination line, a back link and a table cell repeat on all 12 pages; only the pagination
    // line is expected among the findings.
    std::vector<Json> kids = {n("P", "Seite " + std::to_string(page) + " von 12"),
                              n("P", "Zur\u00FCck zum Inhalt"),
                              k("Table", {n("TD", "Summe gesamt")})};
    if (page <= 5) { // a credit line beside a figure is not running content
      kids.push_back(n("Figure"));
      kids.push_back(n("P", "Bildnachweis Amt"));
    }
    // This text differs on each page, so it never forms a group.
    kids.push_back(n("P", "Text auf Seite " + std::to_string(page)));
    if (page <= 6) {
      // Leading and trailing spaces and the line break are normalised, so all six copies group as
      // "Jahresbericht 2024".
      kids.push_back(n("P", " Jahresbericht\n 2024 "));
    }
    if (page >= 9) { // four pages are not enough
      kids.push_back(n("P", "Entwurf"));
    }
    pages.push_back(k("Sect", std::move(kids), page));
  }
  const Json tree = k("Document", std::move(pages));
  // Present on all 12 of 12 pages, so coverage_ratio is 12 / 12 = 1.0.
  const Json pagination = {{"group", "PAGINATION:seite_X_von_Y"},
                           {"sample_text", "Seite 1 von 12"},
                           {"page_count", 12},
                           {"first_page", 1},
                           {"last_page", 12},
                           {"is_pagination", true},
                           {"coverage_ratio", 1.0}};
  // Six of twelve pages give coverage_ratio 6 / 12 = 0.5.
  const Json header = {{"group", "Jahresbericht 2024"},
                       {"sample_text", "Jahresbericht 2024"},
                       {"page_count", 6},
                       {"first_page", 1},
                       {"last_page", 6},
                       {"is_pagination", false},
                       {"coverage_ratio", 0.5}};
  EXPECT_EQ(detect_repeated_running_content(report(tree)), Json::array({pagination, header}));
  // With 30 pages in the file the share is smaller.
  Json in_30 = Json::array({pagination, header});
  in_30[0]["coverage_ratio"] = 0.4;
  in_30[1]["coverage_ratio"] = 0.2;
  EXPECT_EQ(detect_repeated_running_content(report(tree, "", "de", 30)), in_30);
}

// --- title and table of contents ------------------------------------------------------------

TEST(BmuvTitleToc, TitleAsOneOfSeveralH1) {
  // A mapped "Titel" with role H1 counts as an H1 and its text is trimmed; a single H1, or a first
  // H1 not on page 1, gives null.
  const std::vector<Case> cases = {
      {"two H1, the first on page 1",
       doc({mapped("Titel", "H1", n("H1", " Jahresbericht 2024 ")), on_page(3, n("H1", "Teil 2"))}),
       Json({{"h1_total", 2}, {"first_h1_page", 1}, {"first_h1_text", "Jahresbericht 2024"}})},
      {"one H1 on page 1", doc({n("H1", "Jahresbericht"), n("H2", "Teil")}), nullptr},
      {"first H1 on page 2", doc({on_page(2, n("H1", "A")), on_page(3, n("H1", "B"))}), nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(detect_title_as_h1(report(c.tree)), c.expected) << c.name;
  }
}

TEST(BmuvTitleToc, EntryAndHeadingTexts) {
  // A trailing page number, a dot leader with or without a number, and no-break spaces make a TOC
  // entry.
  for (const std::string entry : {"Einleitung 3", "Einleitung ..... 3", "Einleitung.....3",
                                  "Einleitung .....", "Kapitel 2\u00A0\u00A012"}) {
    EXPECT_TRUE(is_toc_entry_text(entry)) << entry;
  }
  // No number, a two-dot leader, "3a" and a number glued on by a period are not entries.
  for (const std::string text : {"Einleitung", "Einleitung .. ", "Kapitel 3a", "Abschnitt.3"}) {
    EXPECT_FALSE(is_toc_entry_text(text)) << text;
  }
  for (const std::string heading :
       {"Inhalt", "INHALTSVERZEICHNIS:", "Table of  Contents.", "toc"}) {
    EXPECT_TRUE(is_toc_heading_text(heading)) << heading;
  }
  // Extra words, a plural or two punctuation marks in a row break the match.
  for (const std::string text : {"Inhalt und Ziel", "Inhalte", "Contents:."}) {
    EXPECT_FALSE(is_toc_heading_text(text)) << text;
  }
}

Json toc_result(bool present, std::vector<Json> entries) {
  // The detector's result: whether a TOC was found and the entries without a link, each as page
  // plus text.
  return Json({{"toc_present", present}, {"toci_without_link", Json(std::move(entries))}});
}

Json entry(Json page, const std::string &text) { return Json({{"page", page}, {"text", text}}); }

TEST(BmuvTitleToc, TableOfContentsWithoutLinks) {
  // Expected: the lone "12" is no entry, the two "Ergebnisse ..... 9" texts yield one entry, the
  // Link-wrapped "Anhang" is linked, and nothing after the H1 is listed.
  const Json heading_toc =
      doc({n("P", "Inhalt"), n("P", "Einleitung ..... 3"), on_page(2, n("P", "Methoden ..... 5")),
           n("Span", "Ergebnisse ..... 9"), n("P", "12"), n("P", "Ergebnisse ..... 9"),
           k("P", {k("Link", {n("Span", "Anhang ..... 11")})}), n("P", "Ausblick ..... 12"),
           n("H1", "Einleitung"), n("P", "Nachwort ..... 30")});
  const Json unlinked =
      toc_result(true, {entry(1, "Einleitung ..... 3"), entry(2, "Methoden ..... 5"),
                        entry(1, "Ergebnisse ..... 9"), entry(1, "Ausblick ..... 12")});
  EXPECT_EQ(detect_toc_without_links(report(heading_toc)), unlinked);

  // The 201-character paragraph ends the run after two entries, and the expected result is no TOC
  // at all.
  const Json two_entries =
      doc({n("P", "Inhalt"), n("P", "Einleitung ..... 3"), n("P", "Methoden ..... 5"),
           n("P", std::string(201, 'x')), n("P", "Ausblick ..... 12")});
  EXPECT_EQ(detect_toc_without_links(report(two_entries)), toc_result(false, {}));

  // The heading TOCI and the Link-wrapped TOCI are not listed; Lbl and Reference texts join as "2
  // Methoden .... 7", since Reference is no link. The nested TOC's "Anhang 40" appears twice, with
  // page 1 and its own page 4.
  const Json toc_element = doc({k(
      "TOC", {n("TOCI", "Inhaltsverzeichnis"), k("TOCI", {k("Link", {n("Span", "Einleitung 3")})}),
              k("TOCI", {n("Lbl", "2"), n("Reference", "Methoden .... 7")}), n("TOCI", "12"),
              k("TOC", {on_page(4, n("TOCI", "Anhang 40"))}), n("TOCI", "Ohne Seitenzahl")})});
  EXPECT_EQ(detect_toc_without_links(report(toc_element)),
            toc_result(true, {entry(1, "2 Methoden .... 7"), entry(1, "Anhang 40"),
                              entry(4, "Anhang 40")}));
  EXPECT_EQ(detect_toc_without_links(report(doc({n("P", "Text")}))), toc_result(false, {}));
}

// Entries clickable only through link annotations with a destination count as linked when there
// are at least half as many such annotations as unlinked entries.
TEST(BmuvTitleToc, LinkAnnotationsStandInForLinkTags) {
  test::TempDir dir;
  // A Link annotation with a /Dest; PAGE is replaced by the page's own reference in write_pdf().
  const std::string dest = "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [PAGE /Fit] >> ";
  const std::string go_to =
      "<< /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [PAGE /Fit] >> >> ";
  // URI links and a Text annotation with a /Dest are not counted as internal links.
  const std::string uri = "<< /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (https://x) >> >> ";
  const std::string text = "<< /Subtype /Text /Rect [0 0 9 9] /Dest [PAGE /Fit] >> ";
  // one.pdf has a single Dest link on page 1, so the count is 1; two.pdf adds a GoTo link on page
  // 2, giving 2.
  const fs::path one = write_pdf(dir, "one.pdf", {{"", dest + uri + uri + text}, {"", ""}});
  const fs::path two = write_pdf(dir, "two.pdf", {{"", dest}, {"", go_to + uri}});
  EXPECT_EQ(count_goto_link_annotations(one.string()), 1);
  EXPECT_EQ(count_goto_link_annotations(two.string()), 2);
  // A file that does not exist gives nullopt rather than 0.
  EXPECT_EQ(count_goto_link_annotations((dir.path() / "none.pdf").string()), std::nullopt);

  const Json tree = doc({n("P", "Inhalt"), n("P", "Einleitung ..... 3"), n("P", "Methoden ..... 5"),
                         n("P", "Ergebnisse ..... 9"), n("P", "Ausblick ..... 12")});
  // Without a PDF the four entries stay unlinked.
  const Json four = detect_toc_without_links(report(tree));
  EXPECT_EQ(four["toci_without_link"].size(), 4u);
  // One annotation for four entries is fewer than 4 / 2 = 2, so the result is unchanged.
  EXPECT_EQ(detect_toc_without_links(report(tree, one.string())), four);
  // Two annotations reach half of four, so every entry counts as linked while the TOC is still
  // present.
  EXPECT_EQ(detect_toc_without_links(report(tree, two.string())), toc_result(true, {}));
}

// --- all sections ---------------------------------------------------------------------------

TEST(BmuvSections, ShapeWithAndWithoutTree) {
  // An empty report still gives all eight sections marked available, with no findings, a null
  // title finding and no TOC.
  const Json empty = bmuv_sections(Json::object());
  const Json plain = {{"available", true}, {"finding_count", 0}, {"findings", Json::array()}};
  EXPECT_EQ(empty, Json({{"bmuv_repeated_running_content", plain},
                         {"bmuv_title_h1_check", {{"available", true}, {"finding", nullptr}}},
                         {"bmuv_note_check", plain},
                         {"bmuv_footnote_structure_check", plain},
                         {"bmuv_toc_link_check",
                          {{"available", true},
                           {"toc_present", false},
                           {"toci_without_link", Json::array()},
                           {"finding_count", 0}}},
                         {"bmuv_figure_container_check", plain},
                         {"bmuv_table_container_check", plain},
                         {"bmuv_language_check", plain}}));

  // Two H1, a caption beside a figure in a P, a far figure caption on page 9, a table in a P
  // followed by a source, a Note with two Lbl and three short TOC entries after "Inhalt".
  const Json tree =
      doc({n("H1", "Titel"), n("H1", "Teil"),
           k("P", {n("Caption", "Abb. 1: A"), on_page(1, n("Figure"))}),
           on_page(9, n("Caption", "Abbildung 2: B")), k("P", {n("Table"), n("P", "Quelle: Amt")}),
           k("Note", {n("Lbl", "1"), n("Lbl", "2")}), n("P", "Inhalt"), n("P", "A ... 1"),
           n("P", "B ... 2"), n("P", "C ... 3")});
  const Json sections = bmuv_sections(report(tree));
  EXPECT_EQ(sections["bmuv_title_h1_check"]["finding"]["h1_total"], 2);
  EXPECT_EQ(sections["bmuv_note_check"]["finding_count"], 1);
  // The Note has Lbl but no reference: one "note_without_any_reference" (its parent is the
  // Document: also "reference_far_from_note").
  EXPECT_EQ(sections["bmuv_footnote_structure_check"]["finding_count"], 2);
  // "A ... 1", "B ... 2" and "C ... 3" are three unlinked entries, since a three-dot leader
  // counts.
  EXPECT_EQ(sections["bmuv_toc_link_check"]["finding_count"], 3);
  const Json &figures = sections["bmuv_figure_container_check"]["findings"];
  ASSERT_EQ(figures.size(), 2u);
  // The caption and figure inside a P give missing_container; the caption on page 9 is 8 pages
  // from the figure on page 1.
  EXPECT_EQ(figures[0]["kind"], "missing_container");
  EXPECT_EQ(figures[1]["kind"], "caption_far_from_figure");
  const Json &tables = sections["bmuv_table_container_check"]["findings"];
  ASSERT_EQ(tables.size(), 1u);
  // The source paragraph comes after the table, so its position is "nach".
  EXPECT_EQ(tables[0]["source_position"], "nach");
}

// A hostile tree thousands of levels deep is walked without recursion.
TEST(BmuvSections, DeepTree) {
  // The innermost Note has one Lbl and a numbered P, so it is no aggregated note.
  Json chain = k("Note", {n("Lbl", "1"), n("P", "3 Siehe Anhang")});
  for (int depth = 0; depth < 20000; ++depth) {
    // Levels alternate Sect and Div, and every seventh level gets a page from 1 to 50, e.g. depth
    // 0 gets page 1 and depth 7 gets page 8.
    Json parent = k(depth % 2 ? "Div" : "Sect", {},
                    depth % 7 == 0 ? std::optional<int>(depth % 50 + 1) : std::nullopt);
    // The chain built so far is moved into the new parent, so each step adds one level without
    // copying the tree below.
    parent["children"].push_back(std::move(chain));
    chain = std::move(parent);
  }
  const Json sections = bmuv_sections(report(std::move(chain)));
  // Exactly one footnote-structure finding is expected from the deep Note, and none from the note
  // check.
  EXPECT_EQ(sections["bmuv_footnote_structure_check"]["finding_count"], 1);
  EXPECT_EQ(sections["bmuv_note_check"]["finding_count"], 0);
}

// The trees of every fixture and corpus file give sections, never a failure.
TEST(BmuvSections, EveryFixtureAndCorpusTree) {
  for (const fs::path &file : test::fixture_and_corpus_pdfs()) {
    const std::string path = file.string();
    // The same layout as report(), built from a real file instead of a hand-made tree.
    Json mvp = Json::object();
    mvp["pdf_path"] = path;
    std::optional<int> pages;
    // pages stays nullopt when the callback does not run, and the page count is then null.
    pdf::with_document(path, [&](const pdf::Document &d) { pages = d.page_count(); });
    mvp["file_summary"] = Json({{"page_count", pages ? Json(*pages) : Json(nullptr)}});
    mvp["sections"]["structure_tree_summary"] = extract_structure_section(path, 20, 50000, 8.0);
    mvp["sections"]["metadata_diagnostics"]["summary"]["metadata_summary"]["catalog_lang_value"] =
        "de";
    Json sections;
    EXPECT_NO_THROW(sections = bmuv_sections(mvp)) << path;
    // Eight is the number of sections listed for the empty report in ShapeWithAndWithoutTree.
    EXPECT_EQ(sections.size(), 8u) << path;
  }
}

} // namespace
} // namespace zelvora::services
