/*
 * Exercises the link, note and table-of-contents checks on PDFs assembled object by object in a
 * temporary directory. LinkDoc reserves the catalog, pages, font and page objects up front, so
 * tests can reference pages and add annotations, structure elements and catalog entries in any
 * order. write then fills the reserved objects and saves the file. show_text produces
 * content-stream text, optionally inside marked content with an MCID, for structure elements to
 * point at. Each test compares the findings, turned to JSON or read field by field, against
 * expected values; missing or damaged files must give empty results or at least no exception.
 */
#include "checks/extra_checks/link_destinations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <tuple>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// Produces an indirect reference with generation 0; for example, 7 becomes "7 0 R".
std::string obj_ref(int objnum) { return std::to_string(objnum) + " 0 R"; }

// Lets whole finding lists be compared with one EXPECT_EQ by serialising each finding through its
// to_json, keeping the order.
template <class Finding> Json findings_json(const std::vector<Finding> &findings) {
  Json out = Json::array();
  for (const Finding &f : findings) {
    out.push_back(f.to_json());
  }
  return out;
}

// A PDF built object by object: A4 pages with Helvetica as /F1, their content and annotations,
// structure elements and whatever the catalog should name.
class LinkDoc {
public:
  // Page objects are reserved with empty bodies, so page(p) references are valid before write
  // fills them in. content and annots_ get one slot per page.
  explicit LinkDoc(int pages) : content(static_cast<size_t>(pages)) {
    catalog_ = b_.add("");
    pages_ = b_.add("");
    font_ = b_.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
      page_ids_.push_back(b_.add(""));
    }
    annots_.resize(static_cast<size_t>(pages));
  }

  // Pages are numbered from 1, and at() throws for a page outside the document.
  std::string page(int p) const { return obj_ref(page_ids_.at(static_cast<size_t>(p - 1))); }
  int add(const std::string &body) { return b_.add(body); }
  void set(int objnum, const std::string &body) { b_.set(objnum, body); }

  // An annotation on page `p` (listed in its /Annots in the order added).
  int annot(int p, const std::string &entries) {
    const int a = b_.add("<< /Type /Annot " + entries + " >>");
    // The order of the push_back calls is the order in /Annots, which is the annotation_index the
    // findings report (0 for the first link added on a page).
    annots_.at(static_cast<size_t>(p - 1)).push_back(a);
    return a;
  }
  int link(int p, const std::string &rect, const std::string &entries) {
    return annot(p, "/Subtype /Link /Rect [" + rect + "] " + entries);
  }

  // A structure element (kids written inside /K [ ]).
  int elem(const std::string &type, const std::string &kids, const std::string &extra = "") {
    // kids is pasted verbatim inside /K [ ], so it can mix MCID numbers, references and OBJR or
    // MCR dictionaries. extra carries entries such as /Pg, /ID, /Alt or /Ref.
    return b_.add("<< /Type /StructElem /S /" + type + " /K [" + kids + "] " + extra + " >>");
  }
  // Only the last root created is used by write. The /RoleMap entry is left out when role_map is
  // empty.
  void tree(const std::string &kids, const std::string &role_map = "") {
    root_ = b_.add("<< /Type /StructTreeRoot /K [" + kids + "] " +
                   (role_map.empty() ? "" : "/RoleMap << " + role_map + " >>") + " >>");
  }

  // Must come after all content, annotations and the tree have been set up: it adds one content
  // stream per page and fills the page, pages and catalog objects. The catalog gets /MarkInfo and
  // /StructTreeRoot only if tree() was called, then catalog_extra verbatim.
  fs::path write(const test::TempDir &dir, const std::string &name) {
    for (size_t i = 0; i < page_ids_.size(); ++i) {
      const std::string &data = content[i];
      // /Length counts only the page data, not the newlines around the stream keywords.
      const int stream = b_.add("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                                data + "\nendstream");
      std::string annots;
      for (const int a : annots_[i]) {
        annots += obj_ref(a) + " ";
      }
      b_.set(page_ids_[i], "<< /Type /Page /Parent " + obj_ref(pages_) +
                               " /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                               obj_ref(font_) + " >> >> /Contents " + obj_ref(stream) +
                               " /Annots [" + annots + "] >>");
    }
    std::string kids;
    for (const int p : page_ids_) {
      kids += obj_ref(p) + " ";
    }
    b_.set(pages_, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(page_ids_.size()) + " >>");
    b_.set(catalog_, "<< /Type /Catalog /Pages " + obj_ref(pages_) +
                         (root_ ? " /MarkInfo << /Marked true >> /StructTreeRoot " + obj_ref(root_)
                                : std::string()) +
                         " " + catalog_extra + " >>");
    const fs::path path = dir.path() / name;
    test::write_text(path, b_.build(catalog_));
    return path;
  }

  // Raw content-stream operators for each page; index 0 is page 1.
  std::vector<std::string> content; // per page
  // Pasted verbatim into the catalog dictionary, for example /Names or /Dests entries.
  std::string catalog_extra;

private:
  test::PdfBuilder b_;
  // 0 means not yet set; root_ staying 0 means the document gets no structure tree.
  int catalog_ = 0, pages_ = 0, font_ = 0, root_ = 0;
  std::vector<int> page_ids_;
  std::vector<std::vector<int>> annots_;
};

// Text at (x, y) inside marked content `tag` with an MCID (no MCID: untagged).
std::string show_text(const std::string &text, int x, int y, std::optional<int> mcid = std::nullopt,
                      const std::string &tag = "P") {
  const std::string bt =
      "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET ";
  // Wraps the text in marked content only when an MCID is given. For example, show_text("Hallo",
  // 72, 700, 0) yields "/P <</MCID 0>> BDC BT /F1 12 Tf 72 700 Td (Hallo) Tj ET EMC ".
  return mcid ? "/" + tag + " <</MCID " + std::to_string(*mcid) + ">> BDC " + bt + "EMC " : bt;
}

// Builds the expected JSON of one intra-document finding. target_struct_type is null and notes is
// empty in all these expectations; link text and preview default to null, since only the later
// call asks for text context.
Json intra_finding(int page, int index, const std::string &type, Json target_page,
                   const std::string &problem, Json rect, bool in_toc, Json link_text = nullptr,
                   Json preview = nullptr) {
  return {{"page", page},
          {"annotation_index", index},
          {"destination_type", type},
          {"target_page", target_page},
          {"target_struct_type", nullptr},
          {"problem_code", problem},
          {"link_text", link_text},
          {"link_rect", rect},
          {"target_text_preview", preview},
          {"is_in_toc", in_toc},
          {"notes", Json::object()}};
}

TEST(LinkDestinations, IntraDocumentDestinations) {
  test::TempDir dir;
  LinkDoc d(2);
  // Page 1 is drawn upside down by its matrix: "Kontakt" sits at y 700 of the page.
  d.content[0] = "1 0 0 -1 0 842 cm BT /F1 12 Tf 1 0 0 -1 72 142 Tm (Kontakt) Tj ET";
  d.content[1] = show_text("Zweites Kapitel", 72, 780) + show_text("beginnt hier.", 72, 760);
  // The H1 on page 2 is the target of the structure destination se_dest, which names the element
  // instead of a page.
  const int target = d.elem("H1", "", "/Pg " + d.page(2));
  const std::string se_dest = "[" + obj_ref(target) + " /XYZ 0 800 0]";
  // The leaf of the /Dests name tree: "abschnitt" leads to the structure destination, "kapitel" to
  // a page /Fit. The names object above it is an intermediate node with /Kids only.
  const int leaf =
      d.add("<< /Names [(abschnitt) " + se_dest + " (kapitel) [" + d.page(2) + " /Fit]] >>");
  const int names = d.add("<< /Kids [" + obj_ref(leaf) + "] >>");
  // The catalog carries both the /Names /Dests tree and an old-style /Dests dictionary, whose
  // "zwei" entry wraps its destination in a /D.
  d.catalog_extra = "/Names << /Dests " + obj_ref(names) + " >> /Dests << /zwei << /D [" +
                    d.page(2) + " /XYZ 0 700 0] >> >>";
  const std::string page2_fit = "[" + d.page(2) + " /Fit]";
  d.link(1, "70 695 120 712", "/Dest " + page2_fit);                             // 0: page
  d.link(1, "0 0 10 10", "/Dest (abschnitt)");                                   // 1: structure
  d.link(1, "0 0 10 10", "/A << /S /URI /URI (https://example.org) >>");         // 2: no dest
  d.link(1, "0 0 10 10", "/Dest [" + obj_ref(d.add("<< /Foo 1 >>")) + " /Fit]"); // 3: unknown
  d.link(1, "0 0 10 10", "/Dest /fehlt");                                        // 4: unresolved
  d.link(1, "0 0 10 10", "/A << /S /GoTo /D /zwei >>");                          // 5: page
  d.annot(1, "/Subtype /Widget /Rect [0 0 10 10] /Dest " + page2_fit);           // 6: no link
  d.link(1, "0 0 10 10", "/Dest []");                                            // 7: unknown
  // 8: a PDF 2.0 GoTo action with a structure destination beside its page destination.
  d.link(1, "0 0 10 10", "/A << /S /GoTo /D " + page2_fit + " /SD " + se_dest + " >>");
  d.link(1, "0 0 10 10", "/A << /S /GoToR /F (b.pdf) /D [0 /Fit] >>"); // 9: remote
  // Page 2: links of the table of contents.
  const int toc_link = d.link(2, "72 500 200 512", "/Dest " + page2_fit);
  const int toc_broken = d.link(2, "72 480 200 492", "/Dest (kapitel9)");
  const int toci = d.elem(
      "TOCI",
      obj_ref(d.elem("Link", "<< /Type /OBJR /Obj " + obj_ref(toc_link) + " >>")) + " " +
          obj_ref(d.elem("Reference", "<< /Type /OBJR /Obj " + obj_ref(toc_broken) + " >>")));
  // The role map makes the "Inhalt" element a TOC; the is_in_toc true of the two page-2 findings
  // depends on it.
  d.tree(
      obj_ref(d.elem("Document", obj_ref(d.elem("Inhalt", obj_ref(toci))) + " " + obj_ref(target))),
      "/Inhalt /TOC");
  const fs::path path = d.write(dir, "links.pdf");

  const Json rect = {70.0, 695.0, 120.0, 712.0};
  const Json small = {0.0, 0.0, 10.0, 10.0};
  // Links 1 (structure destination), 2 (URI action), 6 (a widget, not a link), 8 (/SD beside /D)
  // and 9 (GoToR, another file) produce no finding. Links 3, 4 and 7 count as unresolved, and
  // links 0 and 5 as page destinations that should target structure.
  const Json expected = {
      intra_finding(1, 0, "page", 2, "page_dest_should_be_structure", rect, false),
      intra_finding(1, 3, "unknown", nullptr, "destination_unresolved", small, false),
      intra_finding(1, 4, "unknown", nullptr, "destination_unresolved", small, false),
      intra_finding(1, 5, "page", 2, "page_dest_should_be_structure", small, false),
      intra_finding(1, 7, "unknown", nullptr, "destination_unresolved", small, false),
      intra_finding(2, 0, "page", 2, "page_dest_should_be_structure", {72.0, 500.0, 200.0, 512.0},
                    true),
      intra_finding(2, 1, "unknown", nullptr, "destination_unresolved", {72.0, 480.0, 200.0, 492.0},
                    true)};
  EXPECT_EQ(findings_json(check_intra_document_destinations(path.string())), expected);

  // With text context: the text under the link (in page space) and the target's beginning.
  const auto with_text = check_intra_document_destinations(path.string(), true);
  // Text context adds nothing to the list: the same seven findings come back, now with text fields
  // filled where text is found.
  ASSERT_EQ(with_text.size(), 7u);
  // The link's text is found in page space through the flipping cm, and the target preview joins
  // page 2's two lines with a space.
  EXPECT_EQ(with_text[0].link_text, "Kontakt");
  EXPECT_EQ(with_text[0].target_text_preview, "Zweites Kapitel beginnt hier.");
  // with_text[1] is link 3: its destination does not resolve, so there is no target preview, and
  // its 10-point rect at the origin covers no text.
  EXPECT_EQ(with_text[1].link_text, std::nullopt);
  EXPECT_EQ(with_text[1].target_text_preview, std::nullopt);
  // with_text[5] is the first link on page 2, so the preview is page 2's beginning again.
  EXPECT_EQ(with_text[5].target_text_preview, "Zweites Kapitel beginnt hier.");

  // A path that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(check_intra_document_destinations((dir.path() / "fehlt.pdf").string()).empty());
}

// A name tree whose kids lead back to the root, and one deeper than 50 levels: both are read
// as far as they go, the link to a name beyond the cut counts as unresolved.
TEST(LinkDestinations, CyclicAndDeepNameTrees) {
  test::TempDir dir;
  LinkDoc d(1);
  // root and loop are reserved empty, so each can name the other before its body is set.
  const int root = d.add("");
  const int loop = d.add("");
  const int leaf = d.add("<< /Names [(da) [" + d.page(1) + " /Fit]] >>");
  // The loop node lists root, a real leaf and itself among its kids, so a walk that does not track
  // visited nodes would never end.
  d.set(loop, "<< /Kids [" + obj_ref(root) + " " + obj_ref(leaf) + " " + obj_ref(loop) + "] >>");
  std::string deep = obj_ref(d.add("<< /Names [(tief) [" + d.page(1) + " /Fit]] >>"));
  // The "tief" leaf ends up below 55 intermediate /Kids nodes plus the root.
  for (int i = 0; i < 55; ++i) {
    deep = obj_ref(d.add("<< /Kids [" + deep + "] >>"));
  }
  d.set(root, "<< /Kids [" + obj_ref(loop) + " " + deep + "] >>");
  d.catalog_extra = "/Names << /Dests " + obj_ref(root) + " >>";
  const int link = d.link(1, "0 0 10 10", "/Dest (da)");
  d.link(1, "0 0 10 10", "/Dest (tief)");
  const int toci =
      d.elem("TOCI", obj_ref(d.elem("Link", "<< /Type /OBJR /Obj " + obj_ref(link) + " >>")));
  d.tree(obj_ref(d.elem("TOC", obj_ref(toci))));
  const fs::path path = d.write(dir, "cycle.pdf");

  const auto found = check_intra_document_destinations(path.string());
  // "da" is reached through the loop node and resolves to page 1, and its link sits under a TOCI.
  // The link to "tief", beyond the depth cut, is reported unresolved.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].problem_code, "page_dest_should_be_structure");
  EXPECT_EQ(found[0].target_page, 1);
  EXPECT_TRUE(found[0].is_in_toc);
  EXPECT_EQ(found[1].problem_code, "destination_unresolved");
  const auto whole = check_toci_link_targets(path.string());
  // Only the TOC link to the named /Fit destination "da" counts as a link to a whole page.
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].dest_name, "da");
}

TEST(LinkDestinations, NotesWithoutReference) {
  test::TempDir dir;
  LinkDoc d(2);
  // On page 1, MCID 0 holds "Erste Fussnote" and MCID 1 "Vierte Fussnote"; the alone note's
  // preview comes from MCID 1.
  d.content[0] = show_text("Erste Fussnote", 72, 100, 0) + show_text("Vierte Fussnote", 72, 80, 1);
  // Page 2 has a footnote marker link (4 x 10 points with a destination); page 1 only a large one.
  d.link(1, "72 700 92 710", "/Dest [" + d.page(2) + " /Fit]");
  d.link(2, "72 700 76 710", "/A << /S /GoTo /D [" + d.page(1) + " /Fit] >>");
  // Named by the Reference element's /Ref, so it is not reported.
  const int referenced = d.elem("Note", "0", "/ID (fn1) /Pg " + d.page(1));
  // "Fussnote" reaches Note through two role-map steps (Fussnote → Anmerkung → Note). With no /ID
  // it is reported as note_without_id, its preview being the /Alt with surrounding spaces trimmed.
  const int no_id = d.elem("Fussnote", "", "/Alt (  Fussnote ohne Kennung  ) /Pg " + d.page(1));
  // Has no reference either, but it lies on page 2, which carries the small marker link, so it is
  // not reported.
  const int marker = d.elem("Note", "", "/ID (fn3) /Pg " + d.page(2));
  // Its page comes only from the /Pg inside the MCR. Nothing references it and page 1 has only the
  // large link, so it becomes the note_without_reference finding.
  const int alone = d.elem("Note", "<< /Type /MCR /MCID 1 /Pg " + d.page(1) + " >>", "/ID (fn4)");
  const int reference = d.elem("Reference", "", "/Ref [" + obj_ref(referenced) + "]");
  d.tree(obj_ref(d.elem("Document", obj_ref(reference) + " " + obj_ref(referenced) + " " +
                                        obj_ref(no_id) + " " + obj_ref(marker) + " " +
                                        obj_ref(alone))),
         "/Fussnote /Anmerkung /Anmerkung /Note");
  const fs::path path = d.write(dir, "notes.pdf");

  // The findings follow structure-tree order, and obj_id is the object number of the note element.
  const Json expected = {{{"page", 1},
                          {"note_id", nullptr},
                          {"note_text_preview", "Fussnote ohne Kennung"},
                          {"problem_code", "note_without_id"},
                          {"obj_id", no_id},
                          {"notes", Json::object()}},
                         {{"page", 1},
                          {"note_id", "fn4"},
                          {"note_text_preview", "Vierte Fussnote"},
                          {"problem_code", "note_without_reference"},
                          {"obj_id", alone},
                          {"notes", Json::object()}}};
  EXPECT_EQ(findings_json(check_note_reference_linking(path.string())), expected);
}

TEST(LinkDestinations, TableOfContentsItemsWithoutLink) {
  test::TempDir dir;
  LinkDoc d(1);
  // MCIDs 0 and 1 share the line at y 700, so their excerpt reads "Einleitung Seite 3"; MCID 2 is
  // alone at y 680.
  d.content[0] = show_text("Einleitung", 72, 700, 0) + show_text("Seite 3", 300, 700, 1) +
                 show_text("Anhang", 72, 680, 2);
  // chain(1) is the Link element itself. chain(10) puts the Link beneath nine nested Spans, so it
  // is ten levels below the item.
  const auto chain = [&](int levels) { // a Link `levels` levels below the item
    std::string inner = obj_ref(d.elem("Link", ""));
    for (int i = 1; i < levels; ++i) {
      inner = obj_ref(d.elem("Span", inner));
    }
    return inner;
  };
  const int linked = d.elem("TOCI", chain(1));
  // "Eintrag" is role-mapped to TOCI, and a Link ten levels down still counts as its link.
  const int ten = d.elem("Eintrag", chain(10));
  const int plain = d.elem("TOCI", "0 1", "/Pg " + d.page(1));
  // The extra Span pushes the Link to eleven levels, so the item is reported. It has no MCIDs:
  // mcid_count 0 and a null excerpt.
  const int eleven = d.elem("TOCI", obj_ref(d.elem("Span", chain(10), "/Pg " + d.page(1))));
  // An item without link inside another: only the outer one is reported.
  const int inner = d.elem("TOCI", "");
  // The outer item contains a TOC holding an inner TOCI with no link. Only the outer item is
  // reported, with MCID 2 ("Anhang").
  const int outer =
      d.elem("TOCI", obj_ref(d.elem("TOC", obj_ref(inner))) + " 2", "/Pg " + d.page(1));
  d.tree(
      obj_ref(d.elem("Document", obj_ref(d.elem("TOC", obj_ref(linked) + " " + obj_ref(ten) + " " +
                                                           obj_ref(plain) + " " + obj_ref(eleven) +
                                                           " " + obj_ref(outer))))),
      "/Eintrag /TOCI");
  const fs::path path = d.write(dir, "toc.pdf");

  // The findings come in tree order (plain, eleven, outer). The path names the item under its
  // standard type, TOCI.
  const Json expected = {{{"page", 1},
                          {"mcid_count", 2},
                          {"structure_path", "/Document/TOC/TOCI"},
                          {"text_excerpt", "Einleitung Seite 3"},
                          {"problem_code", "toci_without_link"},
                          {"notes", Json::object()}},
                         {{"page", 1},
                          {"mcid_count", 0},
                          {"structure_path", "/Document/TOC/TOCI"},
                          {"text_excerpt", nullptr},
                          {"problem_code", "toci_without_link"},
                          {"notes", Json::object()}},
                         {{"page", 1},
                          {"mcid_count", 1},
                          {"structure_path", "/Document/TOC/TOCI"},
                          {"text_excerpt", "Anhang"},
                          {"problem_code", "toci_without_link"},
                          {"notes", Json::object()}}};
  EXPECT_EQ(findings_json(check_toci_without_link(path.string())), expected);
}

TEST(LinkDestinations, TableOfContentsLinksToWholePages) {
  test::TempDir dir;
  LinkDoc d(2);
  // Longer than 94 characters, so the expected toci_text keeps its beginning and end around an
  // ellipsis.
  const std::string long_text = "Ein sehr langer Eintrag im Inhaltsverzeichnis, der weit mehr als "
                                "vierundneunzig Zeichen umfasst und darum gekuerzt wird";
  d.content[0] = show_text("Einleitung", 72, 700, 0) + show_text("Methoden", 72, 680, 1) +
                 show_text(long_text, 72, 660, 2) + show_text("Anhang", 72, 640, 3);
  const int p2 = 2;
  // Each set of entries becomes a link annotation on page 1, wrapped in a Link element. All of an
  // item's Link elements, plus its MCID, go into one TOCI on page 1.
  const auto item = [&](int mcid, const std::vector<std::string> &links) {
    std::string kids;
    for (const std::string &entries : links) {
      const int a = d.link(1, "72 600 200 612", entries);
      kids += obj_ref(d.elem("Link", "<< /Type /OBJR /Obj " + obj_ref(a) + " >>")) + " ";
    }
    return obj_ref(d.elem("TOCI", kids + std::to_string(mcid), "/Pg " + d.page(1)));
  };
  // This /Dests tree is a single node with /Names, mapping k1 to page 2 with /Fit.
  d.catalog_extra =
      "/Names << /Dests " + obj_ref(d.add("<< /Names [(k1) [" + d.page(p2) + " /Fit]] >>")) + " >>";
  // Item 0 is reported with dest_name k1. Item 1 targets a position and is skipped. Item 2 yields
  // one entry, with its first link's /FitB. Item 3 reports /FitR from a GoTo action.
  const std::string items =
      item(0, {"/Dest (k1)"}) +                                     // named /Fit
      " " + item(1, {"/Dest [" + d.page(p2) + " /XYZ 72 700 0]"}) + // a position
      " " + item(2, {"/Dest [" + d.page(p2) + " /FitB]", "/Dest [" + d.page(p2) + " /Fit]"}) + " " +
      item(3, {"/A << /S /GoTo /D [" + d.page(p2) + " /FitR 0 0 10 10] >>"});
  // A /Fit link outside the TOC, which must not be reported.
  const int outside = d.link(1, "0 0 10 10", "/Dest [" + d.page(p2) + " /Fit]");
  d.tree(obj_ref(d.elem(
      "Document", obj_ref(d.elem("TOC", items)) + " " +
                      obj_ref(d.elem("Link", "<< /Type /OBJR /Obj " + obj_ref(outside) + " >>")))));
  const fs::path path = d.write(dir, "fit.pdf");

  const auto entry = [](const std::string &name, const std::string &fit, const std::string &text) {
    return Json{{"page", 1},
                {"dest_name", name},
                {"fit_type", fit},
                {"toci_text", text},
                {"notes", Json::object()}};
  };
  // Explicit destinations carry an empty dest_name; only named ones give a name.
  const Json expected = {
      entry("k1", "/Fit", "Einleitung"),
      entry("", "/FitB",
            "Ein sehr langer Eintrag im Inhaltsverzeichnis, der weit mehr … mfasst und darum "
            "gekuerzt wird"),
      entry("", "/FitR", "Anhang")};
  EXPECT_EQ(findings_json(check_toci_link_targets(path.string())), expected);
}

// One entry of a table of contents on page 1 at y 700 linking to /XYZ y 700 on page 2, whose
// heading and further lines the case gives.
struct AccuracyCase {
  // The label streamed into each expectation.
  std::string name;
  std::string entry;                                     // the entry's text
  std::vector<std::tuple<std::string, int, bool>> lines; // page 2: text, y, is the heading
  bool flipped = false;                                  // page 2 drawn upside down
  Json expected;                                         // the findings
};

TEST(LinkDestinations, TableOfContentsLinksBesideTheirHeading) {
  // The finding expected when the target lies above its heading: dest y 700 minus heading y 660
  // gives offset 40.
  const auto position = [](const std::string &src, const std::string &dest) {
    return Json::array({{{"page", 1},
                         {"dest_page", 2},
                         {"dest_y", 700.0},
                         {"nearest_heading_y", 660.0},
                         {"offset", 40.0},
                         {"reason", "position"},
                         {"src_text", src},
                         {"dest_text", dest},
                         {"notes", Json::object()}}});
  };
  // An offset of 10 (heading at 690) is within tolerance, and 100 (heading at 600) is too far away
  // to count. When the line at the target is not a heading and carries another code, the finding
  // has reason wrong_heading, the nearest heading "E0010 Sprache" 10 points away, and a null
  // heading y.
  const std::vector<AccuracyCase> cases = {
      {"40 points off",
       "Einleitung",
       {{"Einleitung", 660, true}},
       false,
       position("Einleitung", "Einleitung")},
      {"within the tolerance", "Einleitung", {{"Einleitung", 690, true}}, false, Json::array()},
      {"more than 50 away", "Einleitung", {{"Einleitung", 600, true}}, false, Json::array()},
      {"flipped page",
       "Einleitung",
       {{"Einleitung", 660, true}},
       true,
       position("Einleitung", "Einleitung")},
      {"other code beside the target",
       "E0009 Alternativtext",
       {{"ISO 14289 verlangt", 700, false}, {"E0010 Sprache", 690, true}},
       false,
       Json::array({{{"page", 1},
                     {"dest_page", 2},
                     {"dest_y", 700.0},
                     {"nearest_heading_y", nullptr},
                     {"offset", 10.0},
                     {"reason", "wrong_heading"},
                     {"src_text", "E0009 Alternativtext"},
                     {"dest_text", "E0010 Sprache"},
                     {"notes", Json::object()}}})},
      {"same code",
       "E0009 Alternativtext",
       {{"E0009 Alternativtext", 700, true}},
       false,
       Json::array()},
  };
  for (const AccuracyCase &c : cases) {
    test::TempDir dir;
    LinkDoc d(2);
    d.content[0] = show_text(c.entry, 72, 700, 0);
    // A flipped page begins with the cm that maps y to 842 − y. Each line's Tm then uses 842 − y,
    // so it still lands at the given y; for example, y 660 gives Tm 182.
    d.content[1] = c.flipped ? "1 0 0 -1 0 842 cm " : "";
    std::string headings;
    int mcid = 0;
    for (const auto &[text, y, heading] : c.lines) {
      const std::string bt = c.flipped ? "BT /F1 12 Tf 1 0 0 -1 72 " + std::to_string(842 - y) +
                                             " Tm (" + text + ") Tj ET "
                                       : show_text(text, 72, y);
      // Only headings get marked content and an H1 element, with MCIDs numbered 0, 1, … in line
      // order; other lines are left untagged.
      if (heading) {
        d.content[1] += "/H1 <</MCID " + std::to_string(mcid) + ">> BDC " + bt + "EMC ";
        headings += obj_ref(d.elem("H1", std::to_string(mcid++), "/Pg " + d.page(2))) + " ";
      } else {
        d.content[1] += bt;
      }
    }
    // The rect covers the entry at y 700, and the destination /XYZ 0 700 sets dest_y to 700.
    const int a = d.link(1, "70 695 300 712", "/Dest [" + d.page(2) + " /XYZ 0 700 0]");
    // The Link element holds both the annotation and MCID 0, the entry's text, which gives
    // src_text.
    const int link =
        d.elem("Link", "<< /Type /OBJR /Obj " + obj_ref(a) + " >> 0", "/Pg " + d.page(1));
    d.tree(
        obj_ref(d.elem("Document", obj_ref(d.elem("TOC", obj_ref(d.elem("TOCI", obj_ref(link))))) +
                                       " " + headings)));
    const fs::path path = d.write(dir, "accuracy.pdf");
    EXPECT_EQ(findings_json(check_toci_destination_accuracy(path.string())), c.expected) << c.name;
    if (c.name == "40 points off") {
      // A tolerance of 45 covers the 40-point offset, so the same file gives no findings.
      EXPECT_TRUE(check_toci_destination_accuracy(path.string(), 45.0).empty());
    }
  }
}

// A document without links, notes or table of contents gives no findings; so does a missing one.
TEST(LinkDestinations, CleanDocument) {
  test::TempDir dir;
  LinkDoc d(1);
  d.content[0] = show_text("Hallo", 72, 700, 0);
  d.tree(obj_ref(d.elem("Document", obj_ref(d.elem("P", "0", "/Pg " + d.page(1))))));
  // The written file and a missing path must both give empty results from all five checks.
  for (const fs::path &path : {d.write(dir, "clean.pdf"), dir.path() / "fehlt.pdf"}) {
    EXPECT_TRUE(check_intra_document_destinations(path.string(), true).empty());
    EXPECT_TRUE(check_note_reference_linking(path.string()).empty());
    EXPECT_TRUE(check_toci_without_link(path.string()).empty());
    EXPECT_TRUE(check_toci_link_targets(path.string()).empty());
    EXPECT_TRUE(check_toci_destination_accuracy(path.string()).empty());
  }
}

// Damaged, encrypted and hostile files (the fixtures and, when present, the corpus) give
// findings or none, never a failure.
TEST(LinkDestinations, EveryFixtureIsAValue) {
  const std::vector<fs::path> files = test::fixture_and_corpus_pdfs();
  for (const fs::path &file : files) {
    const std::string path = file.string();
    // Only the absence of exceptions is checked; the findings themselves are discarded.
    EXPECT_NO_THROW({
      check_intra_document_destinations(path, true);
      check_note_reference_linking(path);
      check_toci_without_link(path);
      check_toci_link_targets(path);
      check_toci_destination_accuracy(path);
    }) << path;
  }
}

} // namespace
} // namespace zelvora::services
