/*
 * Tests the structure-extra checks by building small tagged PDFs in a temporary directory. Each
 * test runs one check on the file path and compares its findings, turned into a JSON array, with
 * an expected array. write_tagged builds the catalog, the page tree, a Helvetica font and one page
 * per content string, and lets each test supply the structure tree root's entries and extra page
 * entries through callbacks. el, ref, pg and marked build the pieces of those strings. The last
 * tests run every check on fixtures, corpus files, a missing file and a cyclic tree, expecting
 * either no findings or no exception.
 */
#include "checks/extra_checks/structure_extras.hpp"
#include "test_support.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;
using Pages = std::vector<int>; // object numbers of the pages, in order

// A tagged PDF with one page per content stream (Helvetica as /F1). `root_entries` adds the
// structure tree's objects and returns the entries of the structure tree root (/K, /RoleMap,
// /ClassMap); `page_entries` returns further entries of the page with the given index.
fs::path write_tagged(
    const test::TempDir &dir, const std::string &name, const std::vector<std::string> &contents,
    const std::function<std::string(test::PdfBuilder &, const Pages &)> &root_entries,
    const std::function<std::string(test::PdfBuilder &, const Pages &, size_t)> &page_entries = {},
    const std::string &resources = "") {
  test::PdfBuilder b;
  // The catalog and the page tree are reserved as empty objects so that their numbers are known
  // before their contents, which name the root and the pages, are filled in by b.set further down.
  const int catalog = b.add("");
  const int tree = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  Pages pages;
  // Pages are reserved before either callback runs, so root_entries can put /Pg references to them
  // into structure elements.
  for (size_t i = 0; i < contents.size(); ++i) {
    pages.push_back(b.add(""));
  }
  // root_entries is called once, here, with every page number already known; objects it adds get
  // numbers before the content streams.
  const int root = b.add("<< /Type /StructTreeRoot " + root_entries(b, pages) + " >>");
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) {
    // /Length is the byte count of the content string as given; the newline before endstream is
    // not counted.
    const int stream = b.add("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                             contents[i] + "\nendstream");
    // An empty std::function, the default, means the page gets no extra entries.
    const std::string extra = page_entries ? page_entries(b, pages, i) : "";
    // The shared resources string goes into every page's /Resources next to the /F1 font, for
    // example the /Properties map of the MCID test.
    b.set(pages[i], "<< /Type /Page /Parent " + std::to_string(tree) +
                        " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                        std::to_string(font) + " 0 R >> " + resources + " >> /Contents " +
                        std::to_string(stream) + " 0 R " + extra + " >>");
    kids += std::to_string(pages[i]) + " 0 R ";
  }
  // /Count equals the number of content strings, since each string makes exactly one page.
  b.set(tree,
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  // /MarkInfo with /Marked true and the /StructTreeRoot entry are what make the file tagged.
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) +
                     " 0 R /MarkInfo << /Marked true >> /StructTreeRoot " + std::to_string(root) +
                     " 0 R >>");
  const fs::path path = dir.path() / name;
  test::write_text(path, b.build(catalog));
  return path;
}

// Indirect reference with generation 0; ref(12) gives "12 0 R".
std::string ref(int objnum) { return std::to_string(objnum) + " 0 R"; }

// A direct structure element.
std::string el(const std::string &type, const std::string &kids, const std::string &extra = "") {
  // /K is always written as an array, so an empty kids string gives "/K []"; extra carries entries
  // such as /Pg, /Alt, /A or /C.
  return "<< /Type /StructElem /S /" + type + " /K [" + kids + "] " + extra + " >>";
}

std::string pg(int page) { return "/Pg " + ref(page); }

// Text under an MCID at a line of its own.
std::string marked(int mcid, const std::string &text, int y) {
  // One BDC/EMC block tagged /P with the given MCID; the text starts at x 72 and the given y in F1
  // at 12 points, so each call puts its text on a line of its own.
  return "/P <</MCID " + std::to_string(mcid) + ">> BDC BT /F1 12 Tf 72 " + std::to_string(y) +
         " Td (" + text + ") Tj ET EMC\n";
}

// Accepts any finding type with a to_json member, so a check's whole result can be compared with
// one EXPECT_EQ.
template <class Finding> Json as_json(const std::vector<Finding> &findings) {
  Json out = Json::array();
  for (const Finding &f : findings) {
    out.push_back(f.to_json());
  }
  return out;
}

// Every expected finding carries an empty notes object.
const Json kNotes = Json::object();

TEST(StructureExtras, AnnotationsWithoutDescription) {
  test::TempDir dir;
  const fs::path path = write_tagged(
      dir, "annots.pdf", {"", ""}, [](test::PdfBuilder &, const Pages &) { return "/K []"; },
      [](test::PdfBuilder &b, const Pages &, size_t page) {
        // Index 1 is the second page; its only annotation is indirect and has text, so it gives no
        // finding, and every expected finding comes from the first page, reported as page 1.
        if (page == 1) {
          return "/Annots [" +
                 ref(b.add("<< /Subtype /Square /Rect [0 0 5 5] /Contents (Hallo) >>")) + "]";
        }
        // annot_index counts positions in /Annots, the integer 5 included: the link with /Alt is
        // index 5 and the dictionary without /Subtype is index 6; the Popup and the Watermark give
        // no finding.
        return std::string("/Annots [") +
               "<< /Subtype /Link /Rect [10 20 30.5 40] /Contents (   ) >> "    // 0: blank
               "<< /Subtype /Popup /Rect [0 0 1 1] >> "                         // never
               "<< /Subtype /Widget /Rect [0 0 1 1] /TU (Nachname) >> "         // described
               "<< /Subtype /Text /Rect [0 0 1 1] /Contents <FEFF00200020> >> " // 3: UTF-16 blanks
               "5 "                                                             // not a dictionary
               "<< /Subtype /Link /Rect [0 0 1 1] /Alt (Startseite) >> "        // described
               "<< /Rect [0 0 1] /Contents () >> "                              // 6: no subtype
               "<< /Subtype /Watermark >> ]";
      });
  // Findings follow array order; the two-space UTF-16 string counts as blank like "(   )", a /Rect
  // of three numbers is reported as null, and a missing /Subtype as "unknown".
  const Json expected = {{{"page", 1},
                          {"annot_index", 0},
                          {"subtype", "Link"},
                          {"rect", {10, 20, 30.5, 40}},
                          {"problem_code", "annotation_contents_empty"},
                          {"notes", kNotes}},
                         {{"page", 1},
                          {"annot_index", 3},
                          {"subtype", "Text"},
                          {"rect", {0, 0, 1, 1}},
                          {"problem_code", "annotation_contents_empty"},
                          {"notes", kNotes}},
                         {{"page", 1},
                          {"annot_index", 6},
                          {"subtype", "unknown"},
                          {"rect", nullptr},
                          {"problem_code", "annotation_contents_empty"},
                          {"notes", kNotes}}};
  EXPECT_EQ(as_json(check_annotation_contents(path.string())), expected);
}

TEST(StructureExtras, ContainersDirectlyInLinks) {
  test::TempDir dir;
  const fs::path path =
      write_tagged(dir, "link.pdf", {""}, [](test::PdfBuilder &b, const Pages &p) {
        // This Sect is an indirect object with its own /Pg, reached from the first Link through
        // ref(sect).
        const int sect = b.add(el("Sect", "", pg(p[0])));
        // Only the Sect referenced directly is reported; the Sect inside the P is a grandchild of
        // the Link.
        const std::string first_link = el("Link", ref(sect) + " " + el("P", el("Sect", "")));
        // Abschnitt is mapped to Sect by the RoleMap and reported as Sect, in both the tag and the
        // path; the Span gives no finding.
        const std::string second_link =
            el("Link", el("Part", "") + " " + el("Abschnitt", "") + " " + el("Span", ""), pg(p[0]));
        // Neither this Link nor its Div names a page, and the Document has no /Pg, so its finding
        // has a null page.
        const std::string third_link = el("Link", el("Div", ""));
        return "/RoleMap << /Abschnitt /Sect >> /K " +
               el("Document", el("P", first_link) + " " + second_link + " " + third_link);
      });
  const auto row = [](Json page, const char *tag, const char *structure_path) {
    return Json{{"page", page},
                {"child_tag", tag},
                {"structure_path", structure_path},
                {"problem_code", "container_in_link"},
                {"notes", kNotes}};
  };
  // The Sect below the inner P is not a direct child; the Part has no page of its own and takes
  // the Link's; the last Div has none at all.
  const Json expected = {
      row(1, "Sect", "/Document/P/Link/Sect"), row(1, "Part", "/Document/Link/Part"),
      row(1, "Sect", "/Document/Link/Sect"), row(nullptr, "Div", "/Document/Link/Div")};
  EXPECT_EQ(as_json(check_container_in_link(path.string())), expected);
}

TEST(StructureExtras, FiguresNotesAndReferencesWithoutPlacement) {
  test::TempDir dir;
  // The callback stores object numbers here so the expected rows can compare obj_id; figures
  // written inline report obj_id as null.
  int in_p = 0, top = 0;
  // 65 characters of ActualText; the expected excerpt keeps 57 of them followed by "...", 60
  // characters in all.
  const std::string long_alt(65, 'x');
  const fs::path path =
      write_tagged(dir, "placement.pdf", {""}, [&](test::PdfBuilder &b, const Pages &p) {
        // The surrounding spaces in /Alt are trimmed, giving the excerpt "Karte".
        in_p = b.add(el("Figure", "", "/Alt (  Karte  ) " + pg(p[0])));
        // With /Alt empty, the excerpt comes from /ActualText; this figure sits directly in the
        // root's /K array, so its parent_role is an empty string.
        top = b.add(el("Figure", "", "/Alt () /ActualText (" + long_alt + ")"));
        // Only the first P figure, the Div figure with a page from below, the Caption reference
        // and the H2 note are reported; Block placement from /A, an array whose Inline entry
        // follows a non-dictionary, or a class all count as placed.
        const std::string kids =
            el("P", ref(in_p)) + " " + // figure_in_text_flow
            el("Div", el("Figure", el("Span", "<< /Type /MCR /MCID 0 " + pg(p[0]) + " >>"))) +
            " " +                                // page from below
            el("Span", el("Figure", "")) + " " + // inline: nothing
            el("P", el("Figure", "", "/A << /O /Layout /Placement /Block >>")) + " " +
            el("Div", el("Figure", "",
                         "/A [<< /O /Layout /BBox [0 0 1 1] >> 0 "
                         "<< /O /Layout /Placement /Inline >>]")) +
            " " +                                              // in the second
            el("Div", el("Abbildung", "", "/C /Frei")) + " " + // through its class
            el("Caption", el("Reference", "")) + " " +         // reference_without_
            el("P", el("Reference", "")) + " " +               // nothing
            el("H2", el("Note", ""));                          // note_in_text_flow
        // /Frei in the ClassMap gives a Layout attribute with Placement Block, so the Abbildung
        // that names it through /C counts as placed.
        return "/RoleMap << /Abbildung /Figure >> /ClassMap << /Frei << /O /Layout /Placement "
               "/Block >> >> /K [" +
               el("Document", kids) + " " + ref(top) + "]";
      });
  const auto row = [](Json page, Json alt, const char *type, const char *parent,
                      const char *context, const char *code, Json obj) {
    return Json{{"page", page},          {"alt_text_excerpt", alt}, {"structure_type", type},
                {"parent_role", parent}, {"context", context},      {"problem_code", code},
                {"obj_id", obj},         {"notes", kNotes}};
  };
  // Findings follow the tree's order, so the top figure, which follows the Document in the root's
  // /K, comes last.
  const Json expected = {
      row(1, "Karte", "Figure", "P", "text_flow", "figure_in_text_flow", in_p),
      row(1, nullptr, "Figure", "Div", "block", "figure_without_placement", nullptr),
      row(nullptr, nullptr, "Reference", "Caption", "block", "reference_without_placement",
          nullptr),
      row(nullptr, nullptr, "Note", "H2", "text_flow", "note_in_text_flow", nullptr),
      row(nullptr, std::string(57, 'x') + "...", "Figure", "", "block", "figure_without_placement",
          top)};
  EXPECT_EQ(as_json(check_figure_placement_attribute(path.string())), expected);
}

TEST(StructureExtras, FiguresHoldingBlockContainers) {
  test::TempDir dir;
  const fs::path path =
      write_tagged(dir, "figure.pdf", {""}, [](test::PdfBuilder &, const Pages &p) {
        // The outer Figure's page is that of its first kid naming one (the P); the nested
        // Figure is checked too.
        const std::string outer =
            el("Figure",
               el("Div", "", "/Pg 99 0 R") + " " + el("P", "", pg(p[0])) + " " + el("Kasten", "") +
                   " " + el("Figure", el("Aside", "") + " " + el("Span", "")),
               "/Alt (Organigramm)");
        return "/RoleMap << /Kasten /Sect >> /K " + el("Document", outer);
      });
  // A finding keeps the alt excerpt of the Figure that holds the child, so the Aside under the
  // inner Figure without /Alt has a null excerpt.
  const auto row = [](Json page, const char *tag, Json alt) {
    return Json{{"page", page},
                {"child_tag", tag},
                {"figure_alt_excerpt", alt},
                {"problem_code", "figure_with_substructure"},
                {"notes", kNotes}};
  };
  const Json expected = {row(1, "Div", "Organigramm"), row(1, "Sect", "Organigramm"),
                         row(nullptr, "Aside", nullptr)};
  EXPECT_EQ(as_json(check_figure_with_substructure(path.string())), expected);
}

TEST(StructureExtras, ListsAndTablesInParagraphs) {
  test::TempDir dir;
  const fs::path path =
      write_tagged(dir, "lp.pdf", {"", ""}, [](test::PdfBuilder &, const Pages &p) {
        // The Table under the Span is not a direct child of the P and gives nothing, and neither
        // does the L in the Div; the P inside the element whose /S is not a name is found, with a
        // page inherited from the Document.
        const std::string kids =
            el("P", el("L", "") + " " + el("Span", el("Table", "")), pg(p[0])) + " " +
            el("Absatz", el("Table", "", pg(p[1]))) + " " + el("Div", el("L", "")) + " " +
            "<< /S 5 /K [" + el("P", el("L", "")) + "] >>"; // no role: left out of the path
        // The Document's /Pg is the page that descendants without their own /Pg report.
        return "/RoleMap << /Absatz /P >> /K " + el("Document", kids, pg(p[0]));
      });
  const auto row = [](Json page, const char *structure_path, const char *element) {
    return Json{{"page", page},
                {"structure_path", structure_path},
                {"element", element},
                {"problem_code", "l_in_p"},
                {"notes", kNotes}};
  };
  // A custom paragraph counts; the Table's own page replaces the inherited one.
  const Json expected = {row(1, "Document/P/L", "L"), row(2, "Document/P/Table", "Table"),
                         row(1, "Document/P/L", "L")};
  EXPECT_EQ(as_json(check_l_in_p(path.string())), expected);
}

TEST(StructureExtras, LinksPlacedAsBlocks) {
  test::TempDir dir;
  const fs::path path =
      write_tagged(dir, "links.pdf", {""}, [](test::PdfBuilder &b, const Pages &p) {
        // The URI is padded with spaces; the expected link_text is trimmed.
        const int annot = b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI "
                                "/URI ( https://example.org/ ) >> >>");
        const int plain = b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>");
        // The first OBJR names the link without an action and the second names the one with the
        // URI and carries /Pg, so the first finding has page 1 and that URI.
        const std::string objrs = "<< /Type /OBJR /Obj " + ref(plain) + " >> << /Type /OBJR " +
                                  pg(p[0]) + " /Obj " + ref(annot) + " >>";
        // Unlike in the l_in_p test, the element without a role leaves an empty step in this path,
        // "/Document/Sect//Link", and its finding names Sect as the parent.
        const std::string kids =
            el("Sect", el("Link", objrs)) + " " + // the second OBJR has the URI
            el("P", el("Link", objrs)) + " " +    // in running text: none
            el("Kasten", el("Link", "")) + " " +  // custom Div: no URI
            el("TD", el("Link", "", "/A << /O /Layout /Placement /Inline >>")) + " " +
            el("LI", el("Link", "")) + " " +                             // list item: none
            el("Sect", "<< /S 5 /K [" + el("Link", "") + "] >>") + " " + // no role
            el("Link", "");                                              // in Document: a block
        return "/RoleMap << /Kasten /Div >> /K [" + el("Document", kids) + " " + el("Link", "") +
               "]"; // top level: none
      });
  const auto row = [](Json page, const char *parent, const char *structure_path, Json text) {
    return Json{{"page", page},         {"element_tag", "Link"},
                {"parent_tag", parent}, {"structure_path", structure_path},
                {"link_text", text},    {"problem_code", "link_placement"},
                {"notes", kNotes}};
  };
  const Json expected = {row(1, "Sect", "/Document/Sect/Link", "https://example.org/"),
                         row(nullptr, "Div", "/Document/Div/Link", nullptr),
                         row(nullptr, "Sect", "/Document/Sect//Link", nullptr),
                         row(nullptr, "Document", "/Document/Link", nullptr)};
  EXPECT_EQ(as_json(check_link_placement(path.string())), expected);
}

TEST(StructureExtras, StructureReferencesWithoutContent) {
  test::TempDir dir;
  // The form's content has MCID 5 written directly and MCID 6 reached through /MC0 in the form's
  // own /Properties.
  const std::string form_data = "/P <</MCID 5>> BDC EMC /Span /MC0 BDC EMC";
  // Page 1 marks MCIDs 0, 1 and 2, with 1 named through /MC1 in the shared page resources below;
  // page 2 marks 7 and 8.
  const fs::path path = write_tagged(
      dir, "mcid.pdf",
      {"/P <</MCID 0>> BDC EMC /P /MC1 BDC EMC /P <</MCID 2>> BDC EMC",
       "/P <</MCID 7>> BDC EMC /P <</MCID 8>> BDC EMC"},
      [&](test::PdfBuilder &b, const Pages &p) {
        const std::string form = ref(
            b.add("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources "
                  "<< /Properties << /MC0 << /MCID 6 >> >> >> /Length " +
                  std::to_string(form_data.size()) + " >>\nstream\n" + form_data + "\nendstream"));
        // A FlateDecode stream whose bytes cannot be inflated; a reference into it gives no
        // finding.
        const std::string broken =
            ref(b.add("<< /Filter /FlateDecode /Length 4 >>\nstream\nxxxx\nendstream"));
        // A marked-content reference that names the second page.
        const auto mcr = [&](const std::string &entries) {
          return "<< /Type /MCR " + pg(p[1]) + " " + entries + " >> ";
        };
        // The Document's kids, one structure child per line (the integer 0 is not one).
        const std::vector<std::string> kids = {
            el("P", "0") + " 0",     // found
            el("P", "1 9"),          // 9: nowhere
            el("P", "7", pg(p[0])),  // 7: only on page 2
            el("P", mcr("/MCID 7")), // on its own page
            el("P", mcr("/Stm " + form + " /MCID 5") + mcr("/Stm " + form + " /MCID 6")),
            el("P", mcr("/Stm " + form + " /MCID 7")),               // not in the form
            el("P", "<< /Type /MCR /Stm 999 0 R /MCID 3 >>"),        // null: the page
            el("P", "<< /Type /MCR /Stm " + broken + " /MCID 3 >>"), // unreadable: skipped
            el("P", "<< /Type /OBJR /Obj " + form + " >>"),          // ignored
            el("Sect", el("Absatz", "9") + " << " + pg(p[0]) + " /MCID 8 >>", pg(p[1]))};
        std::string joined;
        for (const std::string &kid : kids) {
          joined += kid + " ";
        }
        // After the Document come the integer 3, which takes position 2, and a P with MCID 2 and
        // no page; then an element whose /S is not a name, shown as "?" at position 4.
        return "/K [" + el("Document", joined, pg(p[0])) + " 3 " + el("P", "2") + " " +
               "<< /S 5 /K 4 " + pg(p[0]) + " >>]";
      },
      {}, "/Properties << /MC1 << /MCID 1 >> >>");
  // tag_path joins structure types with ">", each followed by its 1-based position among its
  // parent's kids.
  const auto row = [](Json page, int mcid, const char *type, const char *tag_path) {
    return Json{{"page", page}, {"mcid", mcid}, {"struct_type", type}, {"tag_path", tag_path}};
  };
  // Top-level elements keep their position among the root's kids; below, only structure
  // children count. A /Stm naming a missing object is null, so the page is used. The reference
  // without /Type but with /MCID names page 1, which lacks 8.
  const Json expected = {row(1, 9, "P", "Document[1]>P[2]"),
                         row(1, 7, "P", "Document[1]>P[3]"),
                         row(2, 7, "P", "Document[1]>P[6]"),
                         row(1, 3, "P", "Document[1]>P[7]"),
                         row(1, 8, "Sect", "Document[1]>Sect[10]"),
                         row(2, 9, "Absatz", "Document[1]>Sect[10]>Absatz[1]"),
                         row(nullptr, 2, "P", "P[3]"),
                         row(1, 4, "?", "?[4]")};
  EXPECT_EQ(as_json(check_mcid_reference_without_content(path.string())), expected);
}

TEST(StructureExtras, SpansDirectlyInCaptionsAndQuotations) {
  test::TempDir dir;
  // The quote is long enough to be shortened: the expected parent_text keeps its start and end
  // with " … " between them.
  const std::string quote =
      "Ein sehr langes Zitat, das weit mehr als hundertundneun Zeichen umfasst und deshalb in der "
      "Mitte gekuerzt wird, damit es auf eine Karte passt.";
  const fs::path path =
      write_tagged(dir, "span.pdf",
                   {marked(0, "Abbildung 2:", 700) + marked(1, "Lageplan", 680) +
                    marked(2, quote, 660) + marked(3, "Absatz", 640)},
                   [](test::PdfBuilder &, const Pages &p) {
                     // The Caption holds a Span with MCID 0 and MCID 1 directly, and parent_text
                     // joins both texts with a space: "Abbildung 2: Lageplan".
                     const std::string caption = el("Caption", el("Span", "0") + " 1", pg(p[0]));
                     const std::string block_quote = el("BlockQuote", el("Span", "2", pg(p[0])));
                     // The Span under the P is expected to give no finding.
                     return "/K " + el("Document",
                                       el("Figure", caption) + " " + block_quote + " " +
                                           el("P", el("Span", "3")),
                                       pg(p[0]));
                   });
  const Json expected = {
      {{"page", 1},
       {"structure_path", "Document/Figure/Caption/Span"},
       {"problem_code", "span_in_caption"},
       {"parent_type", "Caption"},
       {"parent_text", "Abbildung 2: Lageplan"},
       {"notes", kNotes}},
      {{"page", 1},
       {"structure_path", "Document/BlockQuote/Span"},
       {"problem_code", "span_in_blockquote"},
       {"parent_type", "BlockQuote"},
       {"parent_text", "Ein sehr langes Zitat, das weit mehr als hundertundneun Zeichen umfass"
                       " … ird, damit es auf eine Karte passt."},
       {"notes", kNotes}}};
  EXPECT_EQ(as_json(check_span_in_caption(path.string())), expected);
}

// Corpus files whose marked content clearly does or does not match their structure references.
TEST(StructureExtras, CorpusStructureReferences) {
  // The corpus is optional, so the test is skipped rather than failed when it is absent.
  if (!fs::is_directory(test::corpus_dir())) {
    GTEST_SKIP() << "corpus not present beside the repository";
  }
  const auto row = [](const char *type, const char *tag_path) {
    return Json{{"page", 1}, {"mcid", 0}, {"struct_type", type}, {"tag_path", tag_path}};
  };
  const std::vector<std::pair<std::string, Json>> cases = {
      // "P has not MCID": the content's BDC has an empty property list.
      {"verapdf-ua1/7.1 General/7.1-t01-pass-b.pdf", Json::array({row("P", "Document[1]>P[1]")})},
      // The page's content stream is empty.
      {"verapdf-ua1/7.15 XFA/7.15-t01-fail-a.pdf",
       Json::array({row("P", "Document[1]>Div[1]>P[1]")})},
      // A BDC split between two content streams: before its property list, and inside it.
      {"verapdf-ua1/7.1 General/7.1-t05-pass-a.pdf", Json::array()},
      {"verapdf-ua2/8.2 Logical structure/8.2.4 Structure types/8.2.4-t04-fail-a.pdf",
       Json::array()}};
  // The file name is streamed into a failure message so a mismatch names its corpus file.
  for (const auto &[file, expected] : cases) {
    EXPECT_EQ(as_json(check_mcid_reference_without_content((test::corpus_dir() / file).string())),
              expected)
        << file;
  }
}

// Every check of this family on one call each.
void run_all(const std::string &path, size_t *findings = nullptr) {
  // All eight checks run on the same path and their finding counts are summed; the pointer is
  // optional, for callers that only need the calls not to throw.
  const size_t n =
      check_annotation_contents(path).size() + check_container_in_link(path).size() +
      check_figure_placement_attribute(path).size() + check_figure_with_substructure(path).size() +
      check_l_in_p(path).size() + check_link_placement(path).size() +
      check_mcid_reference_without_content(path).size() + check_span_in_caption(path).size();
  if (findings) {
    *findings = n;
  }
}

// A clean tree gives nothing; references into a form's own marked content are found there.
TEST(StructureExtras, CleanFilesGiveNothing) {
  for (const char *name : {"struct_clean.pdf", "mcr_stm.pdf"}) {
    // Starting at 1 makes the expectation fail if run_all did not write the count.
    size_t findings = 1;
    run_all(test::fixture(name).string(), &findings);
    EXPECT_EQ(findings, 0u) << name;
  }
  size_t findings = 1;
  test::TempDir dir;
  // A path to a file that does not exist is expected to give zero findings from every check.
  run_all((dir.path() / "fehlt.pdf").string(), &findings);
  EXPECT_EQ(findings, 0u);
}

// A structure tree that holds its own ancestor gives a result, not a hang.
TEST(StructureExtras, CyclicTreeEnds) {
  const std::string path = test::fixture("k_cycle.pdf").string();
  // Both traversals must stop on the cycle; neither gives a finding here.
  EXPECT_TRUE(check_mcid_reference_without_content(path).empty());
  EXPECT_TRUE(check_l_in_p(path).empty());
  EXPECT_NO_THROW(run_all(path));
}

TEST(StructureExtras, EveryFixtureAndCorpusFileIsAValue) {
  // Only that no check throws is asserted; the number of findings in these files is not checked.
  const std::vector<fs::path> files = test::fixture_and_corpus_pdfs();
  for (const fs::path &file : files) {
    EXPECT_NO_THROW(run_all(file.string())) << file;
  }
}

} // namespace
} // namespace zelvora::services
