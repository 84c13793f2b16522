#include "reports/structure_export.hpp"
#include "report_pdf_checks.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

StructureNode se_node(std::string id, std::string tag, std::optional<std::string> text = {},
                      std::vector<StructureNode> children = {}) {
  StructureNode node;
  node.id = std::move(id);
  node.tag = std::move(tag);
  node.text_preview = std::move(text);
  node.children = std::move(children);
  return node;
}

std::vector<std::string> se_split(const std::string &text, const std::string &separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size()) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

size_t se_count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Document with two sections: a heading and a paragraph of two spans, then a paragraph with a
// marker, a formula-like text and an ActualText in both spellings.
StructureViewModel se_view() {
  StructureNode heading = se_node("2", "H1", "Überschrift");
  heading.page = 1;
  StructureNode para = se_node(
      "3", "P", std::nullopt,
      {se_node("4", "Span", "Ein", {se_node("5", "Link", "x")}), se_node("6", "Span", "Satz")});
  para.page = 1;
  para.content_seq = std::vector<Json>{{{"c", 0}}, {{"t", "zwischen"}}, {{"c", 1}}};
  StructureNode formula = se_node("8", "P", "=SUMME(A1)");
  formula.page = 2;
  formula.attributes = {{"ActualText", "Ersatz"}, {"actual_text", "auch"}, {"Lang", "de"}};
  formula.marker = NodeMarker{"error", "Fehler", "Text fehlt; bitte", std::string("ua-1")};
  StructureViewModel view;
  view.active_profile = "strict";
  view.active_profile_label = "Streng";
  view.file_name = "bericht.pdf";
  view.root = se_node("1", "Document", std::nullopt,
                      {se_node("a", "Sect", std::nullopt, {heading, para}),
                       se_node("7", "Sect", std::nullopt, {formula})});
  view.total_nodes = 9;
  view.nodes_with_findings = 1;
  return view;
}

TEST(StructureExport, TagCategoriesAndColours) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"H", "heading", "#C0392B"},     {"H2", "heading-2", "#B14E16"},
      {"H9", "heading-6", "#574A26"},  {"H0", "heading-1", "#C0392B"},
      {"P", "paragraph", "#1D6FB8"},   {"TBody", "table-group", "#6D28D9"},
      {"TD", "table-cell", "#8B5CF6"}, {"FENote", "reference", "#8B5A2B"},
      {"Div", "section", "#4b5563"},   {"Hx", "generic", "#6b7280"},
      {"", "generic", "#6b7280"},      {"Figure", "figure", "#EAB308"}};
  for (const auto &[tag, category, colour] : cases) {
    EXPECT_EQ(_tag_category(tag), category) << tag;
    EXPECT_EQ(_category_color(category), colour) << tag;
  }
}

TEST(StructureExport, FiltersFromQuery) {
  const StructureExportFilters filters =
      structure_export_filters_from_query({{"hide_spans", "true"},
                                           {"hide_attr", " Lang , ,Actual_Text"},
                                           {"text_preview", "false"},
                                           {"embed_images", "nein"},
                                           {"embed", "true"}});
  EXPECT_TRUE(filters.hide_spans);
  EXPECT_EQ(filters.hide_attr, (std::vector<std::string>{"lang", "actual_text"}));
  EXPECT_FALSE(filters.text_preview);
  EXPECT_TRUE(filters.embed_images);
  EXPECT_FALSE(filters.table_grid);
  EXPECT_TRUE(filters.embed);
}

TEST(StructureExport, FilterHidesSpansAttributesAndTexts) {
  const StructureViewModel view = se_view();
  EXPECT_EQ(filter_structure_view(view, {}).to_json(), view.to_json());

  StructureExportFilters filters;
  filters.hide_spans = true;
  filters.hide_attr = {"actual_text"};
  const StructureViewModel filtered = filter_structure_view(view, filters);
  EXPECT_EQ(filtered.total_nodes, 7);
  const StructureNode &para = filtered.root.children[0].children[1];
  ASSERT_EQ(para.children.size(), 1u); // the first Span's Link; the second Span had no children
  EXPECT_EQ(para.children[0].id, "5");
  EXPECT_EQ(*para.content_seq, (std::vector<Json>{{{"c", 0}}, {{"t", "zwischen"}}}));
  const StructureNode &formula = filtered.root.children[1].children[0];
  ASSERT_EQ(formula.attributes.size(), 1u);
  EXPECT_EQ(formula.attributes[0].name, "Lang");
  EXPECT_EQ(formula.text_preview, "=SUMME(A1)");

  filters = {};
  filters.text_preview = false;
  const StructureViewModel bare = filter_structure_view(view, filters);
  EXPECT_EQ(bare.total_nodes, 9);
  EXPECT_FALSE(bare.root.children[0].children[0].text_preview.has_value());
  EXPECT_EQ(bare.root.children[1].children[0].attributes.size(), 3u);
}

TEST(StructureExport, Json) {
  const StructureViewModel view = se_view();
  StructureExportFilters filters;
  filters.hide_spans = true;
  const std::string bytes = build_structure_json_bytes(view, filters, "9.9");
  ASSERT_EQ(bytes.rfind("{\n  \"_meta\": {\n", 0), 0u);
  EXPECT_NE(bytes.find("\"Überschrift\""), std::string::npos); // non-ASCII as it is
  const Json parsed = Json::parse(bytes);
  std::vector<std::string> keys;
  for (const auto &[key, value] : parsed.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"_meta", "active_profile", "active_profile_label",
                                            "file_name", "total_nodes", "nodes_with_findings",
                                            "root", "truncated", "truncated_at"}));
  EXPECT_EQ(parsed["_meta"]["export_type"], "strukturbaum");
  EXPECT_EQ(parsed["_meta"]["pdf_name"], "bericht.pdf");
  EXPECT_EQ(parsed["_meta"]["profile"], "strict");
  EXPECT_EQ(parsed["total_nodes"], 7);
  EXPECT_EQ(parsed.dump().find("\"Span\""), std::string::npos);
}

TEST(StructureExport, Csv) {
  const std::string csv = build_structure_csv_bytes(se_view(), {}, "9.9");
  ASSERT_EQ(csv.rfind("# ZelvoraPDF 9.9 – Strukturbaum\n", 0), 0u);
  EXPECT_NE(csv.find("\n# Datei: bericht.pdf\n# Profil: strict\nPfad;"), std::string::npos);
  const std::vector<std::string> expected = {
      "Pfad;Tag;Seite;Textvorschau;Attribute;Befund;Befund-ID",
      "Document;Document;;;;;",
      "Document/Sect[1];Sect;;;;;",
      "Document/Sect[1]/H1[1];H1;1;Überschrift;;;",
      "Document/Sect[1]/P[1];P;1;;;;",
      "Document/Sect[1]/P[1]/Span[1];Span;;Ein;;;",
      "Document/Sect[1]/P[1]/Span[1]/Link[1];Link;;x;;;",
      "Document/Sect[1]/P[1]/Span[2];Span;;Satz;;;",
      "Document/Sect[2];Sect;;;;;",
      "Document/Sect[2]/P[1];P;2;'=SUMME(A1);\"ActualText=Ersatz; actual_text=auch; Lang=de\";"
      "\"error: Text fehlt; bitte\";ua-1",
      "",
  };
  EXPECT_EQ(se_split(csv.substr(csv.find("Pfad;")), "\r\n"), expected);

  StructureExportFilters filters;
  filters.hide_attr = {"actual_text"};
  filters.text_preview = false;
  const std::string filtered = build_structure_csv_bytes(se_view(), filters, "9.9", "en");
  EXPECT_NE(filtered.find("\r\nDocument/Sect[2]/P[1];P;2;;Lang=de;\"error: Text fehlt; bitte\";"
                          "ua-1\r\n"),
            std::string::npos)
      << filtered;
}

TEST(StructureExport, FileNames) {
  EXPECT_EQ(structure_export_filename(se_view(), "csv", std::string("2026-05-28")),
            "bericht__zelvora-strukturbaum-2026-05-28.csv");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Bericht Mai – Ä.pdf", "Bericht-Mai-A.pdf"},
      {"--a\"b;c--", "a-b-c"},
      {"ﬁle①.csv", "file1.csv"},
      {"→ ↔", "tag-tree"},
      {"", "tag-tree"}};
  for (const auto &[name, expected] : cases) {
    EXPECT_EQ(structure_export_header_name(name), expected) << name;
  }
}

TEST(StructureExport, BookmarksLinkToHeadings) {
  StructureViewModel view;
  view.file_name = "x.pdf";
  view.root = se_node("1", "Document", std::nullopt,
                      {se_node("2", "H1", "Einleitung: Ziele & Zweck"),
                       se_node("3", "H2", "Ein sehr langer Abschnittstitel, der weitergeht"),
                       se_node("4", "P", "Anhang")});
  const std::vector<StructureBookmark> bookmarks = {{0, "EINLEITUNG – ziele, zweck"},
                                                    {1, "Ein sehr langer Abschnitt (gekürzt)"},
                                                    {1, "Anhang"},
                                                    {0, "  "}};
  EXPECT_EQ(link_structure_bookmarks(view, bookmarks),
            (std::vector<std::string>{"2", "3", "", ""}));
}

TEST(StructureExport, HtmlEscapesDocumentText) {
  const std::string payload = "<img src=x onerror=alert(1)>";
  StructureViewModel view;
  view.file_name = "<b>datei</b>.pdf";
  StructureNode text = se_node("2", "P", payload);
  text.attributes = {{"Alt\"><script>", "\"><script>alert(2)</script>"}};
  view.root = se_node("1", "Document", std::nullopt,
                      {text, se_node("3", "Link", "javascript:alert(3)"),
                       se_node("4", "Link", "https://example.org/a?b=1&c=2"),
                       se_node("5", "Link", "post@example.org")});
  view.total_nodes = 5;
  StructureHtmlInputs inputs;
  inputs.created_date = "16.12.2026";
  inputs.request_path = "/api/checks/abc/structure.html";
  inputs.bookmarks = {{0, payload}};
  const std::string html = render_structure_tree_html(view, {}, inputs);

  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(se_count(html, "&lt;img src=x onerror=alert(1)&gt;"), 3u); // text, search, bookmark
  EXPECT_EQ(se_count(html, "<script>"), 1u);                           // the page's own
  EXPECT_NE(html.find("&lt;b&gt;datei&lt;/b&gt;.pdf</title>"), std::string::npos);
  EXPECT_EQ(html.find("href=\"javascript"), std::string::npos);
  EXPECT_NE(html.find(">javascript:alert(3)</span>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://example.org/a?b=1&amp;c=2\""), std::string::npos);
  EXPECT_NE(html.find("<a href=\"mailto:post@example.org\""), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/api/checks/abc/structure.csv\">CSV</a>"), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(html.find("16.12.2026 · <a href=\"https://zelvora-pdf.de\">"), std::string::npos);
  // Nothing from outside: no linked style sheets, scripts or images.
  EXPECT_EQ(html.find("<link"), std::string::npos);
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  EXPECT_EQ(html.find("textarea class"), std::string::npos); // small trees are sent whole

  // Tables get a grid preview; document values stay escaped there too.
  StructureNode cell = se_node("c1", "TD", std::nullopt, {se_node("c2", "P", "<b>fett</b>")});
  cell.attributes = {{"ColSpan", "2"}, {"RowSpan", "2\" onclick=\"x"}, {"Headers", "h\"1"}};
  view.root.children = {
      se_node("t", "Table", std::nullopt,
              {se_node("tb", "TBody", std::nullopt, {se_node("tr", "TR", std::nullopt, {cell})})})};
  const std::string grid = render_structure_tree_html(view, {}, inputs);
  EXPECT_NE(grid.find("<tr><td colspan=\"2\" data-headers=\"h&quot;1\"><span "
                      "class=\"zt-cell-tag\">TD</span> &lt;b&gt;fett&lt;/b&gt;</td></tr>"),
            std::string::npos);

  // An ActualText stands for the element's content; groups keep their children.
  StructureNode replaced = se_node("r", "P", std::nullopt, {se_node("r1", "Span", "innen")});
  replaced.attributes = {{"ActualText", "Ersatz"}};
  StructureNode group = se_node("g", "Sect", std::nullopt, {se_node("g1", "P", "bleibt")});
  group.attributes = {{"ActualText", "Gruppe"}};
  view.root.children = {replaced, group};
  const std::string actual = render_structure_tree_html(view, {}, inputs);
  EXPECT_NE(actual.find("Originaltext:</span> Ersatz"), std::string::npos);
  EXPECT_EQ(actual.find("id=\"n-r1\""), std::string::npos);
  EXPECT_NE(actual.find("id=\"n-g1\""), std::string::npos);
}

TEST(StructureExport, HtmlDefersLargeTreesWithoutLettingTextOut) {
  const std::string payload = "<img src=x onerror=alert(1)>";
  StructureViewModel view;
  view.file_name = "gross.pdf";
  view.root = se_node("root", "Document");
  for (int s = 0; s < 50; ++s) {
    StructureNode sect = se_node("s" + std::to_string(s), "Sect");
    for (int p = 0; p < 49; ++p) {
      sect.children.push_back(
          se_node("p" + std::to_string(s) + "-" + std::to_string(p), "P", "Absatz"));
    }
    view.root.children.push_back(std::move(sect));
  }
  view.root.children[7].children[3].text_preview = payload;
  view.root.children[9].children[0].text_preview = "</textarea><script>alert(4)</script>";
  view.total_nodes = 2501;
  StructureHtmlInputs inputs;
  inputs.created_date = "16.12.2026";
  const std::string html = render_structure_tree_html(view, {}, inputs);

  EXPECT_EQ(se_count(html, "<textarea class=\"zt-deferred\" hidden>"), 50u);
  EXPECT_EQ(se_count(html, "</textarea>"), 50u);
  EXPECT_EQ(se_count(html, "<script>"), 1u);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("&lt;img src=x"), std::string::npos);
  // Escaped once for the page and once for the stored text.
  EXPECT_EQ(se_count(html, "&amp;lt;img src=x onerror=alert(1)&amp;gt;"), 2u); // text, search
  EXPECT_NE(html.find("id=\"n-s7\" class=\"zt-node zt-c-section zt-coll zt-collapsed\""),
            std::string::npos);
  EXPECT_EQ(html.find("id=\"n-p7-3\""), std::string::npos); // inside the stored text only
  EXPECT_NE(html.find("id=&quot;n-p7-3&quot;"), std::string::npos);
}

TEST(StructureExport, PdfListing) {
  StructureViewModel view;
  view.active_profile = "basic";
  view.active_profile_label = "Basis";
  view.file_name = "liste <1>.pdf";
  StructureNode figure = se_node("f", "Figure");
  figure.attributes = {{"Alt", "Ein Diagramm"}, {"ID", "geheim-id"}};
  StructureNode table = se_node("t", "Table");
  for (int r = 0; r < 60; ++r) {
    StructureNode row = se_node("r" + std::to_string(r), "TR");
    for (int c = 0; c < 15; ++c) {
      row.children.push_back(se_node("c" + std::to_string(r) + "-" + std::to_string(c),
                                     r == 0 ? "TH" : "TD",
                                     "Z" + std::to_string(r) + "S" + std::to_string(c)));
    }
    table.children.push_back(std::move(row));
  }
  StructureNode para = se_node("p", "P", "Text & <mehr>");
  para.marker = NodeMarker{"error", "Fehler", "Kein Alternativtext", std::string("ua-7")};
  view.root = se_node("d", "Document", std::nullopt,
                      {se_node("h1", "H1", "Titel"), se_node("h2", "H2", "Teil eins"),
                       se_node("h3", "H2", "Teil zwei"), figure, table, para});
  view.total_nodes = 7 + 60 * 16;
  view.truncated = true;
  view.truncated_at = 5000;
  StructurePdfInputs inputs;
  inputs.created = "16.12.2026, 14:05";
  const std::string pdf = build_structure_pdf_bytes(view, {}, "9.9", inputs);
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});
  std::string text = test::pdf_tool(pdf, "pdftotext", "-").out;
  for (char &c : text) {
    if (c == '\n' || c == '\f') {
      c = ' ';
    }
  }
  for (const char *expected :
       {"ZelvoraPDF – Strukturbaum · liste <1>.pdf", "Profil: Basis", "3 Überschriften",
        "1 Tabellen", "1 Abbildungen", "Erstellt am 16.12.2026, 14:05",
        "nach 5000 Knoten abgeschnitten", "“Ein Diagramm”", "Text & <mehr>", "Kein Alternativtext",
        "Z49S11", "12 von 15 Spalten gezeigt, 50 von 60 Zeilen gezeigt"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 2000);
  }
  EXPECT_EQ(text.find("geheim-id"), std::string::npos);
  EXPECT_EQ(text.find("Z50S0"), std::string::npos);
  EXPECT_EQ(text.find("Z1S12"), std::string::npos);
}

} // namespace
} // namespace zelvora::services
