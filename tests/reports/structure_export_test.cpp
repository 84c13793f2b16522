/*
 * Tests the structure tree exports: tag categories and colours, filters read from query parameters
 * and applied to a StructureViewModel, and the JSON, CSV, HTML and PDF outputs built from it.
 * se_view builds a small tree with text, a content sequence, attributes and a marker. se_page puts
 * one node under a Document root and renders it as HTML, and se_row_flow reads a row's text back
 * with inline children shown as [Tag] markers. The HTML tests cover escaping of document text,
 * deferred storage of large trees, inline text flow and the standard depth.
 */
#include "reports/structure_export.hpp"
#include "report_pdf_checks.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// Sets id, tag, text preview and children; page, attributes, marker and content sequence keep
// their defaults.
StructureNode se_node(std::string id, std::string tag, std::optional<std::string> text = {},
                      std::vector<StructureNode> children = {}) {
  StructureNode node;
  node.id = std::move(id);
  node.tag = std::move(tag);
  node.text_preview = std::move(text);
  node.children = std::move(children);
  return node;
}

// Searching resumes one character after each hit, so overlapping matches count too.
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
  // {"c": n} entries point to child n and {"t": ...} entries are text runs, so the order is child
  // 0, a text, then child 1.
  para.content_seq = std::vector<Json>{{{"c", 0}}, {{"t", "zwischen"}}, {{"c", 1}}};
  StructureNode formula = se_node("8", "P", "=SUMME(A1)");
  formula.page = 2;
  // Both spellings of ActualText are set, so the tests can check that a single hide_attr entry
  // removes both.
  formula.attributes = {{"ActualText", "Ersatz"}, {"actual_text", "auch"}, {"Lang", "de"}};
  // The CSV shows this marker as "error: Text fehlt; bitte", with "ua-1" as the finding ID.
  formula.marker = NodeMarker{"error", "Fehler", "Text fehlt; bitte", std::string("ua-1")};
  StructureViewModel view;
  view.active_profile = "strict";
  view.active_profile_label = "Streng";
  view.file_name = "bericht.pdf";
  view.root = se_node("1", "Document", std::nullopt,
                      {se_node("a", "Sect", std::nullopt, {heading, para}),
                       se_node("7", "Sect", std::nullopt, {formula})});
  // Counts all nine nodes, the root included. Filtered views count again: hiding spans gives 7.
  view.total_nodes = 9;
  view.nodes_with_findings = 1;
  return view;
}

TEST(StructureExport, TagCategoriesAndColours) {
  // H and H0 map like H1, and numbers above 6 end at heading-6. Hx and the empty tag fall back to
  // generic.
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
  // hide_attr is split at commas, trimmed and lower-cased, and empty entries are dropped. "nein"
  // is not read as false, so embed_images stays true. table_grid is not given and comes out false.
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
  // Default filters change nothing, so the JSON of the result equals that of the input.
  EXPECT_EQ(filter_structure_view(view, {}).to_json(), view.to_json());

  StructureExportFilters filters;
  filters.hide_spans = true;
  filters.hide_attr = {"actual_text"};
  const StructureViewModel filtered = filter_structure_view(view, filters);
  // Hiding spans removes the two Spans but lifts the Link into the paragraph, giving 9 − 2 = 7
  // nodes.
  EXPECT_EQ(filtered.total_nodes, 7);
  const StructureNode &para = filtered.root.children[0].children[1];
  ASSERT_EQ(para.children.size(), 1u); // the first Span's Link; the second Span had no children
  EXPECT_EQ(para.children[0].id, "5");
  // The entry {"c": 1} for the second Span is gone. {"c": 0} stays and now points to the Link,
  // which moved into index 0.
  EXPECT_EQ(*para.content_seq, (std::vector<Json>{{{"c", 0}}, {{"t", "zwischen"}}}));
  const StructureNode &formula = filtered.root.children[1].children[0];
  ASSERT_EQ(formula.attributes.size(), 1u);
  // The one entry "actual_text" removes both ActualText and actual_text, while Lang stays.
  EXPECT_EQ(formula.attributes[0].name, "Lang");
  EXPECT_EQ(formula.text_preview, "=SUMME(A1)");

  filters = {};
  filters.text_preview = false;
  const StructureViewModel bare = filter_structure_view(view, filters);
  // Turning text previews off drops the texts but keeps every node and attribute.
  EXPECT_EQ(bare.total_nodes, 9);
  EXPECT_FALSE(bare.root.children[0].children[0].text_preview.has_value());
  EXPECT_EQ(bare.root.children[1].children[0].attributes.size(), 3u);
}

TEST(StructureExport, Json) {
  const StructureViewModel view = se_view();
  StructureExportFilters filters;
  filters.hide_spans = true;
  const std::string bytes = build_structure_json_bytes(view, filters, "9.9");
  // The output is indented by two spaces and starts with _meta.
  ASSERT_EQ(bytes.rfind("{\n  \"_meta\": {\n", 0), 0u);
  EXPECT_NE(bytes.find("\"Überschrift\""), std::string::npos); // non-ASCII as it is
  const Json parsed = Json::parse(bytes);
  std::vector<std::string> keys;
  for (const auto &[key, value] : parsed.items()) {
    keys.push_back(key);
  }
  // The expected order is not alphabetical, so the check relies on Json keeping keys in insertion
  // order.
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
  // The file opens with comment lines for version, file and profile, followed by the header row.
  ASSERT_EQ(csv.rfind("# ZelvoraPDF 9.9 – Strukturbaum\n", 0), 0u);
  EXPECT_NE(csv.find("\n# Datei: bericht.pdf\n# Profil: strict\nPfad;"), std::string::npos);
  // Each path numbers siblings of the same tag from 1. A text that starts with = gets a leading
  // apostrophe. Fields holding semicolons are quoted, and attributes are joined as name=value with
  // "; ". The final empty entry comes from the CRLF after the last row.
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
  EXPECT_EQ(test::split(csv.substr(csv.find("Pfad;")), "\r\n"), expected);

  StructureExportFilters filters;
  filters.hide_attr = {"actual_text"};
  filters.text_preview = false;
  const std::string filtered = build_structure_csv_bytes(se_view(), filters, "9.9", "en");
  // Both ActualText spellings and the text preview are gone, while Lang and the finding remain.
  EXPECT_NE(filtered.find("\r\nDocument/Sect[2]/P[1];P;2;;Lang=de;\"error: Text fehlt; bitte\";"
                          "ua-1\r\n"),
            std::string::npos)
      << filtered;
}

TEST(StructureExport, FileNames) {
  // The name is the PDF's name without .pdf, two underscores, a fixed part, the given date and the
  // format's ending.
  EXPECT_EQ(structure_export_filename(se_view(), "csv", std::string("2026-05-28")),
            "bericht__zelvora-strukturbaum-2026-05-28.csv");
  // Letters are folded to ASCII (Ä to A, the ligature and the circled digit to plain characters).
  // Each run of other characters becomes one hyphen, hyphens at the ends are trimmed, and
  // "tag-tree" is used when nothing remains.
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
  // Bookmarks match headings regardless of case and punctuation, and "Abschnitt" matches the
  // longer title by its start. Level 0 pairs with H1 and level 1 with H2. "Anhang" is a P, not a
  // heading, and the blank title matches nothing; both give an empty id.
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
  // Both the attribute's name and its value contain quotes and a script tag, so escaping is tested
  // in both places.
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
  // The javascript: text stays plain text after the Link badge. Web addresses and e-mail-like
  // texts become links, with & escaped in href.
  EXPECT_EQ(html.find("href=\"javascript"), std::string::npos);
  EXPECT_NE(html.find(">Link</span>javascript:alert(3)<span"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://example.org/a?b=1&amp;c=2\""), std::string::npos);
  EXPECT_NE(html.find("<a href=\"mailto:post@example.org\""), std::string::npos);
  // The CSV link is the request path with .html replaced by .csv.
  EXPECT_NE(html.find("<a href=\"/api/checks/abc/structure.csv\">CSV</a>"), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(html.find("16.12.2026 · <a href=\"https://zelvora-pdf.de\">"), std::string::npos);
  // Nothing from outside: no linked style sheets, scripts or images.
  EXPECT_EQ(html.find("<link"), std::string::npos);
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  EXPECT_EQ(html.find("zt-deferred\">"), std::string::npos); // small trees are sent whole

  // Tables get a grid preview; document values stay escaped there too.
  StructureNode cell = se_node("c1", "TD", std::nullopt, {se_node("c2", "P", "<b>fett</b>")});
  // RowSpan is not a number, so only colspan is written. Headers goes into data-headers with its
  // quote escaped.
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
  // The P with ActualText shows it as its original text, and its Span child is not rendered. The
  // Sect with ActualText keeps its child.
  EXPECT_NE(actual.find("Originaltext:</span> Ersatz"), std::string::npos);
  EXPECT_EQ(actual.find("id=\"n-r1\""), std::string::npos);
  EXPECT_NE(actual.find("id=\"n-g1\""), std::string::npos);
}

TEST(StructureExport, HtmlDefersLargeTreesWithoutLettingTextOut) {
  const std::string payload = "<img src=x onerror=alert(1)>";
  StructureViewModel view;
  view.file_name = "gross.pdf";
  view.root = se_node("root", "Document");
  // 50 sections of 49 paragraphs each, plus the root: 1 + 50 + 2450 = 2501 nodes, above the size
  // at which sections are stored deferred.
  for (int s = 0; s < 50; ++s) {
    StructureNode sect = se_node("s" + std::to_string(s), "Sect");
    for (int p = 0; p < 49; ++p) {
      sect.children.push_back(
          se_node("p" + std::to_string(s) + "-" + std::to_string(p), "P", "Absatz"));
    }
    view.root.children.push_back(std::move(sect));
  }
  view.root.children[7].children[3].text_preview = payload;
  view.root.children[9].children[0].text_preview = "</script><script>alert(4)</script>";
  view.total_nodes = 2501;
  StructureHtmlInputs inputs;
  inputs.created_date = "16.12.2026";
  const std::string html = render_structure_tree_html(view, {}, inputs);

  const std::string opening = "<script type=\"text/x-zelvora-tree\" class=\"zt-deferred\">";
  // Each section's children go into one deferred script part, which makes 50 parts.
  EXPECT_EQ(se_count(html, opening), 50u);
  EXPECT_EQ(se_count(html, "</script>"), 51u); // the parts and the page's own script
  EXPECT_EQ(se_count(html, "<script>"), 1u);
  // A stored part is one JSON string without "<", ">" or "&": nothing in it ends its script.
  for (size_t at = html.find(opening); at != std::string::npos; at = html.find(opening, at + 1)) {
    const size_t start = at + opening.size();
    // A part runs up to the next </script>. If document text could close the tag, the part would
    // end early and fail the checks below.
    const std::string part = html.substr(start, html.find("</script>", start) - start);
    ASSERT_GE(part.size(), 2u);
    EXPECT_EQ(part.front(), '"');
    EXPECT_EQ(part.back(), '"');
    EXPECT_EQ(part.find_first_of("<>&"), std::string::npos);
  }
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("&lt;img src=x"), std::string::npos);
  // Escaped for the page, then kept as a JSON string.
  EXPECT_EQ(se_count(html, "\\u0026lt;img src=x onerror=alert(1)\\u0026gt;"), 2u); // text, search
  EXPECT_EQ(se_count(html, "\\u0026lt;/script\\u0026gt;\\u0026lt;script\\u0026gt;alert(4)"), 2u);
  // Deferred sections are sent collapsed, and their children's markup exists only inside the JSON
  // string, where its quotes are escaped.
  EXPECT_NE(html.find("id=\"n-s7\" class=\"zt-node zt-c-section zt-coll zt-collapsed\""),
            std::string::npos);
  EXPECT_EQ(html.find("id=\"n-p7-3\""), std::string::npos); // inside the stored text only
  EXPECT_NE(html.find("id=\\\"n-p7-3\\\""), std::string::npos);
}

// The text flow of a node's row with tags removed and the inline markers as [Tag] and [/Tag].
std::string se_row_flow(const std::string &html, const std::string &id) {
  // Starts at the first zt-text span of the row and stops when that span's nesting closes. A
  // marker span is replaced by [its text] and skipped whole, and every other tag is dropped.
  // Returns "(no text)" when the row has no text span before its closing div.
  const std::string opening = "<span class=\"zt-text\">";
  const std::string marker = "<span class=\"zt-mk\"";
  const size_t item = html.find("<li id=\"n-" + id + "\"");
  const size_t row_end = html.find("</div>", item);
  size_t at = html.find(opening, item);
  if (item == std::string::npos || at == std::string::npos || at > row_end) {
    return "(no text)";
  }
  at += opening.size();
  std::string out;
  int open = 1;
  while (at < html.size() && open > 0) {
    if (html.compare(at, marker.size(), marker) == 0) {
      const size_t close = html.find('>', at);
      const size_t end = html.find("</span>", close);
      out += "[" + html.substr(close + 1, end - close - 1) + "]";
      // Adding 7 skips the "</span>" that closes the marker.
      at = end + 7;
    } else if (html.compare(at, 5, "<span") == 0) {
      ++open;
      at = html.find('>', at) + 1;
    } else if (html.compare(at, 7, "</span>") == 0) {
      --open;
      at += 7;
    } else if (html[at] == '<') {
      at = html.find('>', at) + 1;
    } else {
      out += html[at++];
    }
  }
  return out;
}

StructureNode se_seq(StructureNode node, std::vector<Json> seq) {
  node.content_seq = std::move(seq);
  return node;
}

std::string se_page(StructureNode node) {
  StructureViewModel view;
  view.file_name = "x.pdf";
  view.root = se_node("doc", "Document", std::nullopt, {std::move(node)});
  StructureHtmlInputs inputs;
  inputs.created_date = "16.12.2026";
  return render_structure_tree_html(view, {}, inputs);
}

TEST(StructureExport, HtmlInlineChildrenFollowTheTextFlow) {
  struct Case {
    const char *name;
    StructureNode node;
    std::string flow;
  };
  // A Span sits directly against the words around it. A Formula gets spaces, except before
  // punctuation, and separate text runs get a space between them. Without a sequence the node's
  // own text comes first, followed by its inline children in order. The run of unusual characters
  // is dropped, and a child that the sequence doesn't name goes last.
  const std::vector<Case> cases = {
      {"span glued to the word",
       se_seq(se_node("p", "P", "Wort ende", {se_node("s", "Span", "teil")}),
              {{{"t", "Wort"}}, {{"c", 0}}, {{"t", "ende"}}}),
       "Wort[Span]teil[/Span]ende"},
      {"formula set apart",
       se_seq(se_node("p", "P", "Es gilt und", {se_node("f", "Formula", "a=b")}),
              {{{"t", "Es gilt"}}, {{"c", 0}}, {{"t", "und mehr"}}}),
       "Es gilt [Formula]a=b[/Formula] und mehr"},
      {"formula before punctuation",
       se_seq(se_node("p", "P", "Also .", {se_node("f", "Formula", "x")}),
              {{{"t", "Also"}}, {{"c", 0}}, {{"t", "."}}}),
       "Also [Formula]x[/Formula]."},
      {"text runs set apart",
       se_seq(se_node("p", "P", "eins zwei", {se_node("s", "Span", "drei")}),
              {{{"t", "eins"}}, {{"t", "zwei"}}, {{"c", 0}}}),
       "eins zwei[Span]drei[/Span]"},
      {"without sequence: own text, then the inline children",
       se_node("p", "P", "Siehe", {se_node("l", "Link", "Seite"), se_node("s", "Span", "2")}),
       "Siehe[Link]Seite[/Link][Span]2[/Span]"},
      {"nested inline",
       se_node("p", "P", std::nullopt,
               {se_node("l", "Link", std::nullopt, {se_node("s", "Span", "innen")})}),
       "[Link][Span]innen[/Span][/Link]"},
      {"garbled run dropped, unnamed child last",
       se_seq(se_node("p", "P", "x", {se_node("s", "Span", "b"), se_node("f", "Formula", "c")}),
              {{{"t", "\u3400\u3401\u3402\u3403\u3404\u3405"}}, {{"t", "a"}}, {{"c", 0}}}),
       "a[Span]b[/Span] [Formula]c[/Formula]"},
  };
  for (const Case &c : cases) {
    const std::string html = se_page(c.node);
    EXPECT_EQ(se_row_flow(html, "p"), c.flow) << c.name;
    // Inline children live in the flow, not as list items of their own.
    EXPECT_EQ(se_count(html, "<li id=\"n-"), 2u) << c.name;
    EXPECT_EQ(se_count(html, "class=\"zt-flow\""), 0u) << c.name;
  }

  // A block child in the sequence splits the text at its place; a Link that is an address links.
  const std::string split = se_page(se_seq(
      se_node("p", "P", "vor nach",
              {se_node("b", "Figure"), se_node("l", "Link", "https://example.org/?a=1&b=2")}),
      {{{"t", "vor"}}, {{"c", 0}}, {{"t", "nach"}}, {{"c", 1}}}));
  EXPECT_EQ(se_row_flow(split, "p"), "vor");
  const size_t figure = split.find("<li id=\"n-b\"");
  const size_t after = split.find("<li class=\"zt-flow\"><span class=\"zt-text\">nach<span "
                                  "class=\"zt-in zt-in-link\" id=\"n-l\">");
  ASSERT_NE(figure, std::string::npos);
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(figure, after);
  EXPECT_NE(split.find(">Link</span><a href=\"https://example.org/?a=1&amp;b=2\" rel=\"noopener "
                       "noreferrer\" target=\"_blank\">https://example.org/?a=1&amp;b=2</a><span"),
            std::string::npos);
  // The search text of a row without its own text is its flow.
  EXPECT_NE(se_page(se_node("p", "P", std::nullopt, {se_node("s", "Span", "Suchwort")}))
                .find("data-search=\"P Suchwort\""),
            std::string::npos);
}

TEST(StructureExport, HtmlNotesShowTheirOwnTextAfterTheirChildren) {
  struct Case {
    StructureNode note;
    std::string row;   // the row's flow
    std::string after; // the flow after the block children; empty: none
  };
  // A Note's own text goes after its block children as a flow item when it differs from their
  // text. The FENote's text equals its child's apart from spacing, so nothing is added. With only
  // inline children, the own text follows them in the row.
  const std::vector<Case> cases = {
      {se_node("p", "Note", "Fußnotentext", {se_node("c", "P", "Absatz")}), "(no text)",
       "Fußnotentext"},
      {se_node("p", "FENote", "Absatz  eins", {se_node("c", "P", "Absatz eins")}), "(no text)", ""},
      {se_node("p", "Note", "Text", {se_node("s", "Span", "1")}), "[Span]1[/Span]Text", ""},
  };
  const std::string flow_item = "<li class=\"zt-flow\"><span class=\"zt-text\">";
  for (const Case &c : cases) {
    const std::string html = se_page(c.note);
    EXPECT_EQ(se_row_flow(html, "p"), c.row) << c.note.tag;
    EXPECT_EQ(se_count(html, flow_item), c.after.empty() ? 0u : 1u) << c.note.tag;
    if (!c.after.empty()) {
      EXPECT_LT(html.find("<li id=\"n-c\""), html.find(flow_item + c.after + "</span></li>"));
    }
  }
}

TEST(StructureExport, HtmlStandardViewAndBadges) {
  struct Case {
    size_t paragraphs;
    std::string depth;
  };
  // The standard depth falls from 2 to 1 between 400 nodes (398 paragraphs + Sect + Document) and
  // 401.
  for (const Case &c : std::vector<Case>{{398, "2"}, {399, "1"}}) {
    StructureNode sect = se_node("s", "Sect");
    for (size_t i = 0; i < c.paragraphs; ++i) {
      sect.children.push_back(se_node("p" + std::to_string(i), "P", "x"));
    }
    const std::string html = se_page(sect); // Document + Sect + paragraphs
    EXPECT_NE(html.find("data-nodes=\"" + std::to_string(c.paragraphs + 2) +
                        "\" data-standard-depth=\"" + c.depth + "\""),
              std::string::npos)
        << c.paragraphs;
    EXPECT_NE(html.find("id=\"n-s\" class=\"zt-node zt-c-section zt-coll\" data-depth=\"1\""),
              std::string::npos);
    EXPECT_EQ(html.find("zt-collapsed\""), std::string::npos); // sent open below 2000 nodes
  }
  // These badge colours differ from the category colours tested above (P, for example), so badges
  // have their own colour table.
  for (const auto &[tag, colour] : std::vector<std::pair<std::string, std::string>>{
           {"H2", "#B5421A"}, {"TD", "#7150B5"}, {"P", "#2370B5"}, {"Caption", "#A21CAF"}}) {
    EXPECT_NE(se_page(se_node("x", tag, "t"))
                  .find("<span class=\"zt-badge\" style=\"background:" + colour + "\">" + tag),
              std::string::npos)
        << tag;
  }
}

TEST(StructureExport, PdfListing) {
  StructureViewModel view;
  view.active_profile = "basic";
  view.active_profile_label = "Basis";
  view.file_name = "liste <1>.pdf";
  StructureNode figure = se_node("f", "Figure");
  figure.attributes = {{"Alt", "Ein Diagramm"}, {"ID", "geheim-id"}};
  StructureNode table = se_node("t", "Table");
  // 60 rows of 15 cells with header cells in row 0, so 7 + 60 × 16 = 967 nodes.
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
  // pdftotext breaks lines, and each break becomes a space so phrases split across lines still
  // match. Runs of spaces are kept, unlike in pdf_flat_text.
  std::string text = test::pdf_tool(pdf, "pdftotext", "-").out;
  for (char &c : text) {
    if (c == '\n' || c == '\f') {
      c = ' ';
    }
  }
  // The listing counts headings, tables and figures and puts the Alt text in quotes. Tables are
  // cut to 12 columns and 50 rows, so Z49S11 is the last cell shown, and Z50S0 and Z1S12 are left
  // out.
  for (const char *expected :
       {"ZelvoraPDF – Strukturbaum · liste <1>.pdf", "Profil: Basis", "3 Überschriften",
        "1 Tabellen", "1 Abbildungen", "Erstellt am 16.12.2026, 14:05",
        "nach 5000 Knoten abgeschnitten", "“Ein Diagramm”", "Text & <mehr>", "Kein Alternativtext",
        "Z49S11", "12 von 15 Spalten gezeigt, 50 von 60 Zeilen gezeigt"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 2000);
  }
  // The ID attribute's value is not printed.
  EXPECT_EQ(text.find("geheim-id"), std::string::npos);
  EXPECT_EQ(text.find("Z50S0"), std::string::npos);
  EXPECT_EQ(text.find("Z1S12"), std::string::npos);
}

} // namespace
} // namespace zelvora::services
