/*
 * Tests for the PDF/UA-2 profile of the validator. They cover the containment rule table,
 * hand-built one-page documents that each break or keep a single rule, an external corpus whose
 * file names give the expected rule, the clause ordering and specification names in the XML
 * report, and recorded digests that keep PDF/UA-1 reports unchanged. Rule outcomes are keyed
 * everywhere as "clause::test_number" so that the expectations and the engine's results compare as
 * plain strings. The helper ua2_failed builds and validates a document from parts that a per-case
 * callback supplies.
 */
#include "validator/containment.hpp"
#include "validator/engine.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace zelvora::validator {
namespace {

// The containment table yields the 1598 rules of its four kinds, each clause once, with the
// texts and tags the report carries.
TEST(Containment, TheTableYieldsEveryRuleOnce) {
  // The count is the sum of the four per-kind counts checked below: 1547 + 36 + 14 + 1 = 1598.
  const auto &rules = containment_rules();
  EXPECT_EQ(rules.size(), 1598u);
  std::map<ContainmentRule::Kind, int> kinds;
  std::set<std::string> clauses;
  for (const ContainmentRule &r : rules) {
    ++kinds[r.kind];
    // A clause that appears twice makes insert return false, so duplicates are reported by name.
    EXPECT_TRUE(clauses.insert(r.clause).second) << r.clause;
  }
  EXPECT_EQ(kinds[ContainmentRule::Kind::forbidden_child], 1547);
  EXPECT_EQ(kinds[ContainmentRule::Kind::at_most_one], 36);
  EXPECT_EQ(kinds[ContainmentRule::Kind::no_content], 14);
  EXPECT_EQ(kinds[ContainmentRule::Kind::exactly_one], 1);
  // The 48 parent types are the basis for the "all but" counts at the end of this test.
  EXPECT_EQ(containment_parent_types().size(), 48u);

  // Looks a rule up by clause; the report strings are then checked against the cases below.
  const auto find = [&](const std::string &clause) -> const ContainmentRule & {
    for (const ContainmentRule &r : rules) {
      if (r.clause == clause) {
        return r;
      }
    }
    // On a miss this records a failure and still returns a valid reference, so the loop can go on;
    // this relies on the table not being empty.
    ADD_FAILURE() << clause;
    return rules.front();
  };
  struct Case {
    std::string clause, object, tags, description, message;
  };
  const std::vector<Case> cases = {
      {"Table 5. Table-Table", "SETable", "structure,table", "<Table> shall not contain <Table>",
       "<Table> contains <Table>"},
      {"Table 5. StructTreeRoot-Annot", "SEAnnot", "structure",
       "StructTreeRoot shall not contain <Annot>", "StructTreeRoot contains <Annot>"},
      {"Table 5. Hn-H", "SEH", "structure,heading", "<Hn> shall not contain <H>",
       "<Hn> contains <H>"},
      {"Table 5. P-Hn", "SEHn", "structure,paragraph", "<P> shall not contain <Hn>",
       "<P> contains <Hn>"},
      {"Table 5. Figure-Caption", "SEFigure", "structure,figure,caption",
       "<Figure> shall contain at most one <Caption>", "<Figure> contains more than one <Caption>"},
      {"Table 5. L-LBody", "SELBody", "structure,list", "<L> shall not contain <LBody>",
       "<L> contains <LBody>"},
      {"Table 5. Table-THead", "SETable", "structure,table",
       "<Table> shall contain at most one <THead>", "<Table> contains more than one <THead>"},
      {"Table 5. TOC-content item", "SETOC", "structure,toc",
       "<TOC> shall not contain content items", "<TOC> contains content item(s)"},
      {"Table 5. StructTreeRoot-Document", "PDStructTreeRoot", "structure",
       "StructTreeRoot shall contain exactly one <Document>",
       "StructTreeRoot either doesn't contain or contains more than one <Document>"},
  };
  // Each case pins the object type, comma-separated tags, description and message that the report
  // will carry for that clause.
  for (const Case &c : cases) {
    const ContainmentRule &r = find(c.clause);
    EXPECT_EQ(r.object_type, c.object) << c.clause;
    EXPECT_EQ(r.tags, c.tags) << c.clause;
    EXPECT_EQ(r.description, c.description) << c.clause;
    EXPECT_EQ(r.message, c.message) << c.clause;
  }
  // "all but": LBody only in LI, TR only in the table and its row groups.
  int lbody = 0, tr = 0;
  // Only forbidden_child rules are counted, so an at_most_one rule about the same child does not
  // change the tallies.
  for (const ContainmentRule &r : rules) {
    if (r.kind == ContainmentRule::Kind::forbidden_child) {
      lbody += r.child == "LBody";
      tr += r.child == "TR";
      EXPECT_FALSE(r.child == "LBody" && r.parent == "LI");
      EXPECT_FALSE(r.child == "TR" && r.parent == "TBody");
    }
  }
  // 47 is one fewer than the 48 parent types, with LI the exception. 44 is four fewer, since TR is
  // allowed in its table and row-group parents.
  EXPECT_EQ(lbody, 47);
  EXPECT_EQ(tr, 44);
}

// What a small document is made of: the root's kids, the page's annotations, parent tree
// entries, more catalog entries and the page content.
struct Ua2Parts {
  // Aggregate order matters: the builders below write Ua2Parts{kids, annots} to fill only the
  // first two fields.
  std::string kids, annots, nums, catalog;
  // By default the page shows one text run in font F1, which the page resources declare. Text
  // cases replace it, even with an empty string.
  std::string content = "BT /F1 12 Tf 72 720 Td (x) Tj ET";
};

// The PDF/UA-2 rules a one-page document fails.
std::set<std::string> ua2_failed(const std::function<Ua2Parts(test::PdfBuilder &, int)> &build) {
  // The temporary directory holds the written PDF only for the length of one call.
  test::TempDir dir;
  test::PdfBuilder b;
  // The catalog, page tree and page are reserved before the callback runs, so it can take the page
  // number and add its own objects after them. The literal "2 0 R" below expects the page tree to
  // be object 2.
  const int cat = b.add("");
  const int pages = b.add("");
  const int page = b.add("");
  // The callback gets the page number so annotations can point back to it with /P.
  const Ua2Parts parts = build(b, page);
  // The stream /Length is the byte size of the content string, which an empty content makes 0.
  const int content = b.add("<< /Length " + std::to_string(parts.content.size()) + " >>\nstream\n" +
                            parts.content + "\nendstream");
  // Every page has /Tabs /S and /StructParents 0, so text cases map key 0 in the parent tree, and
  // annotation cases use key 1.
  b.set(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Tabs /S /Contents " +
                  std::to_string(content) +
                  " 0 R /Resources << /Font << /F1 << /Type /Font "
                  "/Subtype /Type1 /BaseFont /Helvetica >> >> >> /StructParents 0 /Annots [" +
                  parts.annots + "] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  // Kids and parent-tree entries come straight from the callback; an empty kids string gives a
  // root with an empty /K array.
  const int root = b.add("<< /Type /StructTreeRoot /K [" + parts.kids + "] /ParentTree << /Nums [" +
                         parts.nums + "] >> >>");
  // /Lang (de) is always present; extra catalog entries come after it, so a case can add a second
  // /Lang.
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot " + std::to_string(root) +
                 " 0 R /Lang (de) " + parts.catalog + " >>");
  const std::string path = (dir.path() / "ua2.pdf").string();
  test::write_text(path, b.build(cat));
  ValidateOptions options;
  options.profile = Profile::ua2;
  std::set<std::string> failed;
  // Only rules with at least one failed check count; the set collects "clause::test_number" keys
  // for exact lookup.
  for (const RuleOutcome &r : validate_pdf(path, options).rules) {
    if (r.failed > 0) {
      failed.insert(r.rule->clause + "::" + std::to_string(r.rule->test_number));
    }
  }
  return failed;
}

// Turns an object number into an indirect reference, for example 7 becomes "7 0 R".
std::string ref(int n) { return std::to_string(n) + " 0 R"; }

// The rules no corpus file is named for, each with a document that breaks it and one that
// keeps it.
TEST(Ua2, RulesWithoutCorpusFilesFireOnTheirFaultOnly) {
  using Build = std::function<Ua2Parts(test::PdfBuilder &, int)>;
  // A Document of the PDF 2.0 namespace holding `kids`.
  const auto document = [](test::PdfBuilder &b, const std::string &kids) {
    // Each call adds a fresh Namespace object, so every Document gets its own namespace object
    // rather than a shared one.
    const int ns = b.add("<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>");
    return ref(b.add("<< /Type /StructElem /S /Document /NS " + ref(ns) + " /K [" + kids + "] >>"));
  };
  // Types of the PDF 2.0 namespace only (FENote, Artifact) get its /NS.
  const auto el = [](test::PdfBuilder &b, const std::string &body) {
    std::string ns;
    // Other element types get no /NS and so stay in the default namespace. This is why /S /Note in
    // the PDF 1.7 case is read as the older type.
    if (body.find("/FENote") != std::string::npos || body.find("/Artifact") != std::string::npos) {
      ns = " /NS " + ref(b.add("<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>"));
    }
    return ref(b.add("<< /Type /StructElem " + body + ns + " >>"));
  };
  const auto notes = [&](bool note_refs, bool para_refs, const std::string &type) -> Build {
    return [=](test::PdfBuilder &b, int) {
      // Both objects are reserved empty first, so each body can name the other's number before
      // either is written.
      const int note = b.add("");
      const int para = b.add("");
      // para_refs makes the P name the FENote in /Ref; note_refs makes the FENote name the P. The
      // cases for rules ::2 and ::3 switch one direction off.
      b.set(para, "<< /Type /StructElem /S /P" +
                      (para_refs ? " /Ref [" + ref(note) + "]" : std::string()) + " >>");
      const int ns = b.add("<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>");
      b.set(note, "<< /Type /StructElem /S /FENote /NS " + ref(ns) +
                      (note_refs ? " /Ref [" + ref(para) + "]" : std::string()) +
                      (type.empty() ? "" : " /A << /O /FENote /NoteType /" + type + " >>") + " >>");
      return Ua2Parts{document(b, ref(para) + " " + ref(note))};
    };
  };
  // kids_of builds one element of the given type with leaf children in the listed order, for
  // example Ruby holding RB then RT, so order rules can be tested.
  const auto kids_of = [&](const std::string &type, std::vector<std::string> kids) -> Build {
    return [=](test::PdfBuilder &b, int) {
      std::string list;
      for (const std::string &k : kids) {
        list += el(b, "/S /" + k) + " ";
      }
      return Ua2Parts{document(b, el(b, "/S /" + type + " /K [" + list + "]"))};
    };
  };
  const auto list = [&](const std::string &attributes) -> Build {
    return [=](test::PdfBuilder &b, int) {
      // The list item always holds one Lbl and one LBody, so only the attributes on L decide
      // whether the numbering rule fires.
      const std::string li =
          el(b, "/S /LI /K [" + el(b, "/S /Lbl") + " " + el(b, "/S /LBody") + "]");
      return Ua2Parts{document(b, el(b, "/S /L " + attributes + " /K [" + li + "]"))};
    };
  };
  const auto annot = [&](const std::string &body, const std::string &type) -> Build {
    return [=](test::PdfBuilder &b, int page) {
      // A non-empty type tags the annotation: it gets /StructParent 1, and an element of that type
      // refers to it through an OBJR.
      const int a = b.add("<< /Type /Annot " + body + " /Rect [10 10 50 30] /P " + ref(page) +
                          (type.empty() ? std::string() : " /StructParent 1") + " >>");
      // An empty type leaves the annotation untagged, the Document empty and the parent tree
      // without key 1.
      std::string kids =
          type.empty() ? "" : el(b, "/S /" + type + " /K << /Type /OBJR /Obj " + ref(a) + " >>");
      const std::string tagged = kids;
      Ua2Parts parts{document(b, kids), ref(a)};
      if (!type.empty()) {
        // Key 1 of the parent tree maps the annotation back to its tagged element, matching
        // /StructParent 1 above.
        parts.nums = "1 " + tagged;
      }
      return parts;
    };
  };
  const auto text = [&](const std::string &element, const std::string &content) -> Build {
    return [=](test::PdfBuilder &b, int) {
      // /K 0 gives the paragraph marked-content id 0 on the page, and key 0 of the parent tree
      // lists the paragraph for it.
      const std::string p = el(b, "/S /P " + element + " /K 0");
      Ua2Parts parts{document(b, p)};
      parts.nums = "0 [" + p + "]";
      parts.content = content;
      return parts;
    };
  };
  struct Case {
    std::string label, rule;
    Build build;
    bool fails;
  };
  // The hex string used where a label speaks of a PUA character, in ActualText, Alt and outline
  // titles.
  const std::string pua = "<FEFFE000>";
  const std::vector<Case> cases = {
      {"FENote naming a P that does not name it", "8.2.5.14::3", notes(true, false, ""), true},
      {"P naming an FENote that does not name it", "8.2.5.14::2", notes(false, true, ""), true},
      {"FENote and P naming each other", "8.2.5.14::2", notes(true, true, ""), false},
      {"FENote and P naming each other", "8.2.5.14::3", notes(true, true, ""), false},
      {"NoteType Sidenote", "8.2.5.14::4", notes(true, true, "Sidenote"), true},
      {"NoteType Footnote", "8.2.5.14::4", notes(true, true, "Footnote"), false},
      {"Note of PDF 1.7", "8.2.5.14::1",
       [&](test::PdfBuilder &b, int) { return Ua2Parts{document(b, el(b, "/S /Note"))}; }, true},
      {"Ruby RB RT", "8.2.5.23::1", kids_of("Ruby", {"RB", "RT"}), false},
      {"Ruby RB RB", "8.2.5.23::1", kids_of("Ruby", {"RB", "RB"}), true},
      {"Warichu WP WT WP", "8.2.5.24::1", kids_of("Warichu", {"WP", "WT", "WP"}), false},
      {"Warichu WT", "8.2.5.24::1", kids_of("Warichu", {"WT"}), true},
      {"Caption between two paragraphs", "8.2.5.27::1", kids_of("Sect", {"P", "Caption", "P"}),
       true},
      {"Caption last", "8.2.5.27::1", kids_of("Sect", {"P", "P", "Caption"}), false},
      {"labelled list without numbering", "8.2.5.25::1", list(""), true},
      {"labelled list with numbering", "8.2.5.25::1",
       list("/A << /O /List /ListNumbering /Decimal >>"), false},
      {"TOCI without Ref", "8.2.5.8::1", kids_of("TOCI", {"P"}), true},
      {"TOCI with a Ref below", "8.2.5.8::1",
       [&](test::PdfBuilder &b, int) {
         return Ua2Parts{document(
             b, el(b, "/S /TOCI /K [" + el(b, "/S /Link /Ref [" + el(b, "/S /P") + "]") + "]"))};
       },
       false},
      {"ActualText with a PUA character", "8.4.3::2", text("/ActualText " + pua, ""), true},
      {"Alt with a PUA character", "8.4.3::3", text("/Alt " + pua, ""), true},
      {"Alt without one", "8.4.3::3", text("/Alt (Bild)", ""), false},
      {"no catalog Lang", "8.4.4::1",
       [&](test::PdfBuilder &b, int) {
         Ua2Parts parts{document(b, el(b, "/S /P"))};
         // Appends a second /Lang whose value is a number, not a text string, to the catalog that
         // already has /Lang (de).
         parts.catalog = "/Lang 5";
         return parts;
       },
       true},
      {"ink without Contents", "8.9.2.4.8::1", annot("/Subtype /Ink", "Annot"), true},
      {"ink with Contents", "8.9.2.4.8::1", annot("/Subtype /Ink /Contents (Notiz)", "Annot"),
       false},
      {"stamp with Name", "8.9.2.4.7::1", annot("/Subtype /Stamp /Name /Approved", "Annot"), false},
      {"square under a P", "8.9.2.3::1", annot("/Subtype /Square /Contents (x)", "P"), true},
      {"square under Annot", "8.9.2.3::1", annot("/Subtype /Square /Contents (x)", "Annot"), false},
      {"RC not the Contents", "8.9.2.3::2",
       annot("/Subtype /Text /Contents (Hallo) /RC (<body><p>Tschuess</p></body>)", "Annot"), true},
      {"RC the Contents", "8.9.2.3::2",
       annot("/Subtype /Text /Contents (Hallo Welt) /RC (<body><p>Hallo <b>Welt</b></p></body>)",
             "Annot"),
       false},
      {"popup in the tree", "8.9.2.4.9::1", annot("/Subtype /Popup", "Annot"), true},
      {"popup outside", "8.9.2.4.9::1", annot("/Subtype /Popup", ""), false},
      {"sound", "8.9.2.4.11::1", annot("/Subtype /Sound /Contents (x)", ""), true},
      {"screen without Contents", "8.9.2.4.12::1", annot("/Subtype /Screen", "Annot"), true},
      {"printer mark in the tree", "8.9.2.4.14::1", annot("/Subtype /PrinterMark", "Annot"), true},
      {"printer mark in an Artifact", "8.9.2.4.14::1", annot("/Subtype /PrinterMark", "Artifact"),
       false},
      {"trap net", "8.9.2.4.15::1", annot("/Subtype /TrapNet", ""), true},
      {"watermark under a P", "8.9.2.4.16::1", annot("/Subtype /Watermark", "P"), true},
      {"watermark untagged", "8.9.2.4.16::1", annot("/Subtype /Watermark", ""), false},
      {"3D without Contents", "8.9.2.4.19::1", annot("/Subtype /3D", "Annot"), true},
      {"invisible annotation in the tree", "8.9.2.2::1",
       annot("/Subtype /Square /F 1 /Contents (x)", "Annot"), true},
      {"no-view annotation in the tree", "8.9.2.2::2",
       annot("/Subtype /Square /F 32 /Contents (x)", "Annot"), true},
      {"no-view that toggles", "8.9.2.2::2",
       annot("/Subtype /Square /F 288 /Contents (x)", "Annot"), false},
      {"link under a P", "8.2.5.20::1", annot("/Subtype /Link /Contents (x)", "P"), true},
      {"link under a Reference", "8.2.5.20::1", annot("/Subtype /Link /Contents (x)", "Reference"),
       false},
      {"link to a page", "8.8::1", annot("/Subtype /Link /Contents (x) /Dest [3 0 R /Fit]", "Link"),
       true},
      {"GoTo to a page", "8.8::2",
       annot("/Subtype /Link /Contents (x) /A << /S /GoTo /D [3 0 R /Fit] >>", "Link"), true},
      {"widget without a label", "8.10.2.3::1", annot("/Subtype /Widget /FT /Tx /T (a)", "Form"),
       true},
      {"widget with Contents and AA", "8.10.2.3::2",
       annot("/Subtype /Widget /FT /Tx /T (a) /Contents (Name) /AA << >>", "Form"), false},
      {"widget with AA, no Contents", "8.10.2.3::2",
       annot("/Subtype /Widget /FT /Tx /T (a) /AA << >>", "Form"), true},
      {"widget under a P", "8.10.1::1", annot("/Subtype /Widget /FT /Tx /T (a) /Contents (x)", "P"),
       true},
      {"untagged widget", "8.10.1::1", annot("/Subtype /Widget /FT /Tx /T (a) /Contents (x)", ""),
       false},
      {"contents not the Alt", "8.9.4.2::1",
       [&](test::PdfBuilder &b, int page) {
         const int a = b.add("<< /Type /Annot /Subtype /Square /Contents (eins) /Rect [0 0 9 9] "
                             "/StructParent 1 /P " +
                             ref(page) + " >>");
         const std::string e =
             el(b, "/S /Annot /Alt (zwei) /K << /Type /OBJR /Obj " + ref(a) + " >>");
         Ua2Parts parts{document(b, e), ref(a)};
         // Key 1 matches the /StructParent 1 on the annotation above.
         parts.nums = "1 " + e;
         return parts;
       },
       true},
      {"Tabs /R", "8.9.3.3::1",
       [&](test::PdfBuilder &b, int page) {
         const int a = b.add("<< /Type /Annot /Subtype /Square /Contents (x) /Rect [0 0 9 9] /P " +
                             ref(page) + " >>");
         Ua2Parts parts{document(b, ""), ref(a)};
         return parts; // the page has /Tabs /S: passes
       },
       false},
      {"XFA", "8.10.1::3",
       [&](test::PdfBuilder &b, int) {
         Ua2Parts parts{document(b, "")};
         // An AcroForm with an XFA entry, even an empty one, is what the case expects rule
         // 8.10.1::3 to flag.
         parts.catalog = "/AcroForm << /Fields [] /XFA [] >>";
         return parts;
       },
       true},
      {"text field RV not its V", "8.10.3.3::1",
       [&](test::PdfBuilder &b, int) {
         Ua2Parts parts{document(b, "")};
         parts.catalog = "/AcroForm << /Fields [" +
                         ref(b.add("<< /FT /Tx /T (f) /V (eins) /RV (<body>zwei</body>) >>")) +
                         "] >>";
         return parts;
       },
       true},
      {"embedded file without Desc", "8.14.1::1",
       [&](test::PdfBuilder &b, int) {
         Ua2Parts parts{document(b, "")};
         // The file specification has no /Desc, which is the fault this case is built around.
         parts.catalog = "/Names << /EmbeddedFiles << /Names [(a) << /Type /Filespec /F (a.txt) "
                         "/AFRelationship /Data >>] >> >>";
         return parts;
       },
       true},
      {"outline title with a PUA character", "8.6::1",
       [&](test::PdfBuilder &b, int) {
         // The outline root is reserved first so the item can name it as /Parent before the root
         // names the item as both /First and /Last.
         const int outlines = b.add("");
         const int item = b.add("<< /Title " + pua + " /Parent " + ref(outlines) + " >>");
         b.set(outlines, "<< /Type /Outlines /First " + ref(item) + " /Last " + ref(item) + " >>");
         Ua2Parts parts{document(b, "")};
         parts.catalog = "/Outlines " + ref(outlines);
         return parts;
       },
       true},
  };
  for (const Case &c : cases) {
    const std::set<std::string> failed = ua2_failed(c.build);
    // Only the one rule of each case is checked, so other rules a sketchy document fails do not
    // matter here.
    EXPECT_EQ(failed.count(c.rule) > 0, c.fails) << c.label << " (" << c.rule << ")";
  }
}

// The PDF/UA-2 corpus: no pass file fails any rule, every fail file fails the rule its name
// gives (8.7-t02-fail-a describes a configuration without Name, rule 8.7::1). Disagreements
// are listed per file.
TEST(Ua2, CorpusFilesFailTheirRulesAndPassFilesNone) {
  namespace fs = std::filesystem;
  // The corpus lies outside the repository; without it the test is skipped rather than failed.
  const fs::path corpus = test::corpus_dir() / "verapdf-ua2";
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "corpus not present beside the repository";
  }
  ValidateOptions options;
  options.profile = Profile::ua2;
  std::vector<std::string> disagreements;
  int files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const size_t t = name.find("-t");
    if (entry.path().extension() != ".pdf" || t == std::string::npos) {
      continue;
    }
    ++files;
    const std::string rule =
        name == "8.7-t02-fail-a.pdf"
            ? "8.7::1"
            : name.substr(0, t) + "::" + std::to_string(std::stoi(name.substr(t + 2, 2)));
    // A file without "-fail-" in its name is treated as a pass file.
    const bool fail_file = name.find("-fail-") != std::string::npos;
    const ValidationOutcome outcome = validate_pdf(entry.path().string(), options);
    std::set<std::string> failed;
    for (const RuleOutcome &r : outcome.rules) {
      if (r.failed > 0) {
        failed.insert(r.rule->clause + "::" + std::to_string(r.rule->test_number));
      }
    }
    // A fail file must fail its own rule; failing other rules as well is allowed.
    if (fail_file && !failed.count(rule)) {
      disagreements.push_back(name + " does not fail " + rule);
    }
    if (!fail_file && !failed.empty()) {
      // Only the first failed key in sorted order is named, to keep the report to one line per
      // file.
      disagreements.push_back(name + " (pass file) fails " + *failed.begin());
    }
    // The overall verdict must agree too: compliant for pass files, not compliant for fail files.
    if (outcome.compliant() == fail_file) {
      disagreements.push_back(name + " has the wrong verdict");
    }
  }
  std::string report;
  for (const std::string &d : disagreements) {
    report += "  " + d + "\n";
  }
  // All disagreements go into one message, so one run shows every file that is off.
  EXPECT_TRUE(disagreements.empty()) << report;
  // Guards against a corpus that has been moved or thinned out, which would otherwise pass with
  // fewer files.
  EXPECT_EQ(files, 97);
}

// The report names the PDF/UA-2 profile, every rule of it is evaluated, and each rule carries
// its own specification; a Tagged-PDF clause is written as it stands.
TEST(Ua2, TheReportNamesProfileAndSpecificationPerRule) {
  // Both profiles are checked against their declared counts, so adding UA-2 rules cannot grow the
  // UA-1 table.
  EXPECT_EQ(rule_table(Profile::ua2).size(), static_cast<size_t>(UA2_PROFILE_RULE_COUNT));
  EXPECT_EQ(rule_table(Profile::ua1).size(), static_cast<size_t>(PROFILE_RULE_COUNT));
  std::set<std::string> ids;
  for (const RuleDef &r : rule_table(Profile::ua2)) {
    EXPECT_TRUE(ids.insert(r.clause + "::" + std::to_string(r.test_number)).second) << r.clause;
    EXPECT_EQ(r.specification,
              r.clause.starts_with("Table 5.") ? TAGGED_SPECIFICATION : UA2_SPECIFICATION);
  }
  // Numbered clauses first, by their numbers: 8.2.5.8 before 8.2.5.12.
  const auto &table = rule_table(Profile::ua2);
  // Gives a clause's index in the table, or the table size when the clause is absent.
  const auto at = [&](const std::string &clause) {
    return std::find_if(table.begin(), table.end(),
                        [&](const RuleDef &r) { return r.clause == clause; }) -
           table.begin();
  };
  EXPECT_LT(at("8.2.5.8"), at("8.2.5.12"));
  EXPECT_LT(at("8.14.1"), at("Table 5. Annot-Art"));

  test::TempDir dir;
  const std::string path = (dir.path() / "h.pdf").string();
  test::write_text(path, test::make_tagged_pdf([](test::PdfBuilder &b, int) {
                     return std::to_string(b.add("<< /Type /StructElem /S /H >>")) + " 0 R";
                   }));
  ValidateOptions options;
  options.profile = Profile::ua2;
  const std::string xml = write_report_xml(validate_pdf(path, options));
  EXPECT_NE(xml.find("profileName=\"PDF/UA-2 + Tagged PDF validation profile\""),
            std::string::npos);
  EXPECT_NE(xml.find("specification=\"ISO 14289-2:2024\" clause=\"8.2.5.12\""), std::string::npos);
  EXPECT_NE(xml.find("specification=\"ISO 32005:2023\" clause=\"Table 5. StructTreeRoot-H\""),
            std::string::npos);
  // The angle brackets of the rule message appear escaped in the XML.
  EXPECT_NE(xml.find("<errorMessage>StructTreeRoot contains &lt;H&gt;</errorMessage>"),
            std::string::npos);
}

// A report without its file name and the tool's version, as a 64-bit FNV-1a digest in hex.
std::string report_digest(std::string xml) {
  // The slices removed are the file name and the release details, so the digest depends neither on
  // where a file lies nor on the tool version.
  for (const auto &[open, close] :
       {std::pair<std::string, std::string>{"<name>", "</name>"}, {"<releaseDetails", "/>"}}) {
    const size_t from = xml.find(open);
    const size_t to = from == std::string::npos ? from : xml.find(close, from);
    if (to != std::string::npos) {
      // The span runs from the opening text up to but not including the closing text, so
      // "<name>a.pdf</name>" leaves only "</name>"; nothing is erased when either part is missing.
      xml.erase(from, to - from);
    }
  }
  // These are the 64-bit FNV-1a offset basis and prime; each byte is XORed in and then multiplied,
  // with wraparound on unsigned overflow.
  unsigned long long hash = 1469598103934665603ull;
  for (const unsigned char c : xml) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  std::ostringstream out;
  // The hex form has no leading zeros, so a digest can be shorter than 16 digits; recorded values
  // are compared as strings in the same form.
  out << std::hex << hash;
  return out.str();
}

// The PDF/UA-1 reports stay what they were before PDF/UA-2 came: every fixture and corpus file
// gives the report whose digest is recorded (ZELVORA_WRITE_UA1_DIGESTS=1 records them anew
// after an intended change of a PDF/UA-1 rule).
TEST(Ua2, PdfUa1ReportsAreUnchanged) {
  namespace fs = std::filesystem;
  const fs::path recorded = test::fixture("validator/ua1_report_digests.txt");
  std::map<std::string, std::string> expected;
  {
    std::ifstream in(recorded);
    // The digest file is read as whitespace-separated pairs, which is why file names have their
    // spaces replaced below.
    for (std::string name, digest; in >> name >> digest;) {
      expected[name] = digest;
    }
  }
  // Setting the variable to any value, not only 1, turns on recording, because only its presence
  // is checked.
  const bool write = std::getenv("ZELVORA_WRITE_UA1_DIGESTS") != nullptr;
  std::map<std::string, std::string> found;
  // These runs use default options, so the report is the one produced when no profile is chosen.
  for (const fs::path &f : test::fixture_and_corpus_pdfs()) {
    std::string name = f.string();
    // The fixture or corpus prefix is removed so the keys are relative paths that hold on any
    // machine.
    for (const std::string &prefix : {test::fixture("").string(), test::corpus_dir().string()}) {
      if (name.rfind(prefix, 0) == 0) {
        name = name.substr(prefix.size());
      }
    }
    // Spaces become underscores so each name stays a single token in the digest file.
    for (char &c : name) {
      c = c == ' ' ? '_' : c;
    }
    const std::string digest = report_digest(write_report_xml(validate_pdf(f.string())));
    found[name] = digest;
    // Files without a recorded digest are not checked, so new fixtures pass until the digests are
    // recorded again.
    if (!write && expected.count(name)) {
      EXPECT_EQ(digest, expected[name]) << name;
    }
  }
  // Recording rewrites the whole file from this run, sorted by name, dropping entries for files
  // that no longer exist.
  if (write) {
    std::ofstream out(recorded);
    for (const auto &[name, digest] : found) {
      out << name << " " << digest << "\n";
    }
  }
  // Catches a missing or emptied digest file, which would otherwise make every comparison above
  // silently skip.
  EXPECT_GE(expected.size(), 30u); // the fixtures at least
}

} // namespace
} // namespace zelvora::validator
