/*
 * Checks the ReportDocument layout engine. A document is built by adding blocks (paragraphs,
 * images, links, drawings, lists, rules, boxes, tables, keep-together groups and page breaks)
 * together with a per-page decoration callback. render() then produces the PDF bytes and
 * page_count() is read afterwards. The checks inspect the tagged structure tree, metadata,
 * annotations and per-page text of the output, and also cover the markup helpers and the handling
 * of malformed markup and of an empty document.
 */
#include "reports/layout.hpp"
#include "pdf/raster.hpp"
#include "report_pdf_checks.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// Leading is 1.3 × size, for example 13 pt for a 10 pt style.
TextStyle lt_style(double size, bool bold = false) {
  TextStyle s;
  s.size = size;
  s.leading = size * 1.3;
  s.bold = bold;
  return s;
}

// Encodes a w × h opaque PNG whose red channel is 200 and whose green and blue are 0.
std::string lt_png(int w, int h) {
  pdf::RgbaImage image{w, h, false, std::vector<unsigned char>(static_cast<size_t>(w * h * 4))};
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 200;
    image.pixels[i + 3] = 255;
  }
  return pdf::encode_png(image, false);
}

// A document of every kind of block, long enough for a table and a paragraph to break across
// pages.
std::string every_block_document(int &pages) {
  ReportDocument doc(PageSetup{}, DocumentInfo{"Probe – Layout", "ZelvoraPDF", "Probe", "de"});
  doc.add(Paragraph{"Überschrift", lt_style(16, true), "H1"});
  doc.add(
      Paragraph{markup_escape("<Zeichen> & Marken ✓ ✗ ☐ ↳ → ─ Łódź Привет 中文"), lt_style(10)});
  doc.add(Image{lt_png(40, 16), 100, 40, Align::left, "Ein rotes Rechteck"});
  doc.add(Image{lt_png(8, 8), 20, 20, Align::right, ""}); // decoration
  doc.add(Link{"zelvora-pdf.de", "https://zelvora-pdf.de", "Seite von ZelvoraPDF", lt_style(10)});
  const std::string picture = lt_png(30, 40);
  // A 60 × 45 drawing with alternative text "Bestanden"; the callback paints on a Canvas in the
  // drawing's own coordinates.
  doc.add(Drawing{60, 45,
                  [](Canvas &c) {
                    c.fill_circle(22, 22, 20, hex_color("#1e5c27"));
                    c.polyline({{12, 22}, {20, 30}, {33, 14}}, 2.5, hex_color("#FFFFFF"));
                  },
                  "Bestanden", Align::left});
  doc.add(Drawing{120, 60,
                  [picture](Canvas &c) {
                    c.fill_rect(0, 0, 120, 60, hex_color("#F8F9FA"));
                    c.stroke_rect(0, 0, 120, 60, 0.6, hex_color("#E5E7EB"));
                    c.fill_polygon({{90, 0}, {120, 30}, {90, 30}}, hex_color("#CFD6DF"));
                    c.stroke_circle(100, 45, 8, 1, hex_color("#011E3F"));
                    c.image(picture, 4, 4, 40, 52);
                    c.text("Aa", lt_style(8, true), 60, 40, Align::center);
                  },
                  "", Align::right});
  // Three items, one in bold markup, with a "•" label; the test expects one L with three LI, Lbl
  // and LBody elements.
  doc.add(BulletList{{"eins", "zwei", markup_bold("drei")}, lt_style(10), "•", 2, 12});
  doc.add(HRule{0.5, hex_color("#999999"), 0, 4, 4});
  Table inner;
  inner.widths = {80, 80};
  inner.header_rows = 1;
  // Nested table with one header row and one body row, placed inside a Box.
  inner.rows = {{Cell{{Paragraph{"A", lt_style(9, true)}}}, Cell{{Paragraph{"B", lt_style(9)}}}},
                {Cell{{Paragraph{"1", lt_style(9)}}}, Cell{{Paragraph{"2", lt_style(9)}}}}};
  doc.add(Box{{Paragraph{"Im Kasten", lt_style(10)}, inner},
              hex_color("#EEEEEE"),
              0.5,
              hex_color("#999999"),
              3,
              hex_color("#2E8540"),
              edges(8)});
  Table table;
  // Three columns, 40 + 90 + 40 = 170 mm.
  table.widths = {mm(40), mm(90), mm(40)};
  table.header_rows = 1;
  table.padding = edges(4);
  table.border_width = 0.4;
  table.grid_width = 0.3;
  table.rows.push_back(
      {Cell{{Paragraph{"Spalte A", lt_style(9, true)}}},
       Cell{{Paragraph{"Spalte B", lt_style(9, true)}, Paragraph{"in zwei Absätzen", lt_style(8)}}},
       Cell{{Paragraph{"Spalte C", lt_style(9, true)}}}});
  // Ninety body rows after the header push the table across pages, where its header row is drawn
  // again.
  for (int r = 0; r < 90; ++r) {
    table.rows.push_back({Cell{{Paragraph{std::to_string(r), lt_style(9)}}},
                          Cell{{Paragraph{"Zeile", lt_style(9, true)},
                                Paragraph{"zweite Zeile der Zelle", lt_style(8)}}},
                          Cell{{Paragraph{"x", lt_style(9)}}, hex_color("#FEF3C7")}});
  }
  doc.add(table);
  TextStyle heading = lt_style(12, true);
  heading.keep_with_next = true;
  // keep_with_next on the heading, inside a KeepTogether, holds the heading and both paragraphs
  // together.
  doc.add(KeepTogether{{Paragraph{"Gruppe", heading, "H2"}, Paragraph{"eins", lt_style(10)},
                        Paragraph{"zwei", lt_style(10)}}});
  std::string long_text;
  // 900 words, long enough for the paragraph to break over a page boundary.
  for (int i = 0; i < 900; ++i) {
    long_text += "Wort" + std::to_string(i) + " ";
  }
  doc.add(Paragraph{long_text, lt_style(10)});
  doc.add(PageBreak{});
  doc.add(Paragraph{"Letzte Seite", lt_style(10)});
  // Runs for each page; the page number is right-aligned 12 mm above the bottom edge, measured
  // from page.height().
  doc.set_decoration([](PageCanvas &page) {
    page.text("Kopf", lt_style(8), mm(20), mm(12));
    page.line(mm(20), mm(14), mm(190), mm(14), 0.4, hex_color("#E5E7EB"));
    page.text("Seite " + std::to_string(page.page_number()), lt_style(8), mm(190),
              page.height() - mm(12), Align::right);
  });
  const std::string pdf = doc.render();
  // pages is read from page_count() after render() has laid out the document.
  pages = doc.page_count();
  return pdf;
}

TEST(ReportLayout, EveryBlockValidatesAndIsTaggedOnce) {
  int pages = 0;
  const std::string pdf = every_block_document(pages);
  ASSERT_FALSE(pdf.empty());
  EXPECT_GE(pages, 3);
  EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});

  const auto opened = test::open_pdf(pdf);
  ASSERT_TRUE(opened->doc);
  const pdf::Document &doc = *opened->doc;
  EXPECT_EQ(doc.page_count(), pages);
  std::map<std::string, int> counts;
  std::vector<std::string> figure_alts, scopes;
  int split_paragraphs = 0;
  for (const test::StructElement &e : test::struct_elements(doc)) {
    ++counts[e.type];
    if (e.type == "Figure") {
      figure_alts.push_back(e.element.get("Alt").text());
      // Each figure must carry a BBox with positive width and height.
      const pdf::Object box = e.element.get("A").get("BBox");
      ASSERT_EQ(box.size(), 4u);
      EXPECT_LT(box.at(0).as_number().value_or(-1), box.at(2).as_number().value_or(-1));
      EXPECT_LT(box.at(1).as_number().value_or(-1), box.at(3).as_number().value_or(-1));
    }
    if (e.type == "TH") {
      scopes.push_back(e.element.get("A").get("Scope").name());
    }
    // A paragraph split across pages counts when it is a P whose K array starts with a Span child.
    if (e.type == "P" && e.element.get("K").is_array() &&
        e.element.get("K").at(0).get("S").name() == "Span") {
      ++split_paragraphs;
    }
  }
  // Two figures (the decorative image and drawing are artifacts); header cells once each (their
  // repeats on later pages are artifacts); the long paragraph stays one P with a Span per page.
  EXPECT_EQ(figure_alts, (std::vector<std::string>{"Ein rotes Rechteck", "Bestanden"}));
  // Five TH: two from the nested table and three from the big table's header, each tagged only
  // once.
  EXPECT_EQ(scopes, std::vector<std::string>(5, "Column"));
  EXPECT_EQ(counts["Table"], 2);
  // 93 TR: the 2 nested rows plus the big table's 1 header row and 90 body rows.
  EXPECT_EQ(counts["TR"], 93);
  EXPECT_EQ(counts["Link"], 1);
  EXPECT_EQ(counts["L"], 1);
  EXPECT_EQ(counts["LI"], 3);
  EXPECT_EQ(counts["Lbl"], 3);
  EXPECT_EQ(counts["LBody"], 3);
  EXPECT_EQ(counts["H1"], 1);
  EXPECT_EQ(counts["H2"], 1);
  EXPECT_EQ(split_paragraphs, 1);

  // Without the provenance stamp, producer and output intent stay as cairo left them; the XMP
  // packet agrees with the document information.
  const std::string producer = doc.trailer().get("Info").get("Producer").text();
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(producer.rfind("cairo", 0), 0u) << producer;
  const std::string xmp = doc.catalog().get("Metadata").stream_data().value_or("");
  EXPECT_NE(xmp.find("<pdf:Producer>" + producer + "</pdf:Producer>"), std::string::npos) << xmp;
  EXPECT_EQ(xmp.find("pdf:Keywords"), std::string::npos);
  EXPECT_TRUE(doc.catalog().get("OutputIntents").is_null());

  const std::vector<pdf::Object> annots = doc.annotations(1);
  ASSERT_EQ(annots.size(), 1u);
  EXPECT_EQ(annots[0].get("Contents").text(), "Seite von ZelvoraPDF");
  // Tabs set to S orders tab navigation by the structure tree.
  EXPECT_EQ(doc.page(1).get("Tabs").name(), "S");

  const std::string last =
      test::pdf_tool(pdf, "pdftotext -f " + std::to_string(pages) + " -l " + std::to_string(pages),
                     "-")
          .out;
  // On the last page the decoration header comes first in the extracted text, then the only body
  // paragraph.
  EXPECT_EQ(last.rfind("Kopf\n\nLetzte Seite\n", 0), 0u) << last;

  // The header row is drawn again where the table goes on.
  const std::string page2 = test::pdf_tool(pdf, "pdftotext -f 2 -l 2", "-").out;
  EXPECT_NE(page2.find("Spalte B"), std::string::npos) << page2;
  const std::string page1 = test::pdf_tool(pdf, "pdftotext -f 1 -l 1", "-").out;
  EXPECT_NE(page1.find("<Zeichen> & Marken ✓ ✗ ☐ ↳ → ─ Łódź Привет 中文"), std::string::npos)
      << page1;
}

TEST(ReportLayout, MarkupHelpers) {
  // <, > and & become entities, and the control byte becomes a space.
  EXPECT_EQ(markup_escape("a<b>&c\x01"), "a&lt;b&gt;&amp;c ");
  // An invalid UTF-8 byte becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(markup_escape("\xff"), "\xEF\xBF\xBD");
  // ß upper-cases to SS.
  EXPECT_EQ(text_upper("Prüfung straße"), "PRÜFUNG STRASSE");
  EXPECT_EQ(color_hex(hex_color("#1c5a2a")), "#1C5A2A");
  // An unparseable colour falls back to black.
  EXPECT_EQ(color_hex(hex_color("kein")), "#000000");
  EXPECT_EQ(markup_colored(markup_bold("x"), hex_color("#8B1B1B")),
            "<span foreground=\"#8B1B1B\"><b>x</b></span>");
}

// Markup that pango refuses, and an empty document, still give a valid PDF.
TEST(ReportLayout, BrokenMarkupAndEmptyDocument) {
  ReportDocument broken(PageSetup{}, DocumentInfo{"Kaputt", "", "", "en"});
  // Misnested and unclosed tags; the text must still come out, with the tags removed.
  broken.add(Paragraph{"<b>offen & <i>falsch</b>", TextStyle{}});
  const std::string pdf = broken.render();
  EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});
  EXPECT_NE(test::pdf_tool(pdf, "pdftotext", "-").out.find("offen & falsch"), std::string::npos);

  // With no blocks at all, rendering still yields one page that qpdf accepts.
  ReportDocument empty(PageSetup{}, DocumentInfo{"Leer", "", "", "de"});
  const std::string blank = empty.render();
  EXPECT_EQ(empty.page_count(), 1);
  EXPECT_EQ(test::pdf_tool(blank, "qpdf --check").status, 0);
}

} // namespace
} // namespace zelvora::services
