/*
 * Tests for RoleMap. Each test builds a small tagged PDF with the test helpers, opens it with
 * Document::open and reads the role map from the structure tree root. Each resolution method is
 * then checked against a table of cases. The first test covers plain /RoleMap entries: warnings
 * for skipped entries, and how resolve_chain, resolve_steps, lookup and first_standard differ on
 * cycles, self-maps, long chains, padded names and standard types that are themselves remapped.
 * The second test covers PDF 2.0 namespaces through in_namespaces, where a type is qualified by
 * its namespace URI and resolved through RoleMapNS or the RoleMap. It ends with direct calls to
 * is_standard_in_namespace.
 */
#include "pdf/document.hpp"
#include "pdf/role_map.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zelvora::pdf {
namespace {

// The role map of a one-element tagged PDF whose structure tree root carries `role_map`.
RoleMap read_role_map_of(const std::string &role_map) {
  test::TempDir dir;
  const std::string path = (dir.path() / "roles.pdf").string();
  // The callback adds one /P structure element and returns its reference followed by the /RoleMap
  // key and `role_map` unchanged. Callers can therefore pass any PDF object there, such as the
  // array in the last check of the first test.
  test::write_text(path, test::make_tagged_pdf([&](test::PdfBuilder &b, int) {
                     return std::to_string(b.add("<< /Type /StructElem /S /P >>")) +
                            " 0 R /RoleMap " + role_map;
                   }));
  auto opened = Document::open(path);
  auto *doc = std::get_if<std::unique_ptr<Document>>(&opened);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
  // void. When opening fails, an empty RoleMap comes back and the caller's checks fail on it.
  EXPECT_NE(doc, nullptr);
  return doc ? RoleMap::read((*doc)->catalog().get("StructTreeRoot")) : RoleMap();
}

TEST(RoleMap, EachResolutionKeepsItsOwnRules) {
  // A and B map to each other and Selbst maps to itself. K1 through K7 form a seven-link chain
  // ending at H1. The standard P is remapped to Span, Absatz goes to P, and Bild and Figure map to
  // each other. Leer maps to a string, Zahl to a number, and a nameless key to P.
  const RoleMap map = read_role_map_of("<< /A /B /B /A /Selbst /Selbst"
                                       " /K1 /K2 /K2 /K3 /K3 /K4 /K4 /K5 /K5 /K6 /K6 /K7 /K7 /H1"
                                       " /P /Span /Absatz /P /Figure /Bild /Bild /Figure"
                                       " /Leer ( ) /Zahl 5 / /P >>");
  // Exactly these three entries are dropped, each with one warning. A value that is not a name
  // prints as empty, as in the Zahl line. The expected order is not the order the entries are
  // written in the dictionary.
  EXPECT_EQ(map.warnings(),
            (std::vector<std::string>{"RoleMap-Eintrag mit leerem Schluessel/Wert ignoriert: "
                                      "(/ -> P)",
                                      "RoleMap-Eintrag mit leerem Schluessel/Wert ignoriert: "
                                      "(Leer ->  )",
                                      "RoleMap-Eintrag mit leerem Schluessel/Wert ignoriert: "
                                      "(Zahl -> )"}));
  // Only these four names count as standard for first_standard in this test. So the K chain ends
  // at a standard type (H1), while the padded " /K7 " and Unbekannt reach none.
  const std::set<std::string> standard = {"P", "Span", "H1", "Figure"};
  const auto is_standard = [&](const std::string &name) { return standard.count(name) > 0; };
  struct Case {
    std::string name;
    std::string chain;                 // whole chain, stopped before a repeat
    std::string steps;                 // at most five steps
    // lookup follows exactly one entry. For K1 it gives K2, although the whole chain reaches H1.
    std::optional<std::string> lookup; // one step; {}: none
    std::optional<std::string> standard;
    bool cycle;
    // standard, cycle and remapped mirror the fields of the StandardRole returned by
    // first_standard.
    std::optional<std::string> remapped;
  };
  // Worked K1 case: resolve_chain walks K2, K3, …, K7 to H1. resolve_steps with a limit of 5 stops
  // after five steps at K6. first_standard reaches the standard H1. For A the chain is A→B→A, so
  // it stops at B before repeating A, and both the chain and the steps give B.
  const std::vector<Case> cases = {
      {"A", "B", "B", "B", {}, true, {}},                     // cycle
      {"Selbst", "Selbst", "Selbst", "Selbst", {}, true, {}}, // self-map
      {"K1", "H1", "K6", "K2", "H1", false, {}},              // longer than five
      {" /K7 ", "H1", " /K7 ", {}, {}, false, {}},            // only chains clean
      {"Unbekannt", "Unbekannt", "Unbekannt", {}, {}, false, {}},
      {"P", "Span", "Span", "Span", "P", false, "P"},             // standard type remapped
      {"Absatz", "Span", "Span", "P", "P", false, "P"},           // through a remapped one
      {"Bild", "Figure", "Figure", "Figure", "Figure", true, {}}, // remapped back into a loop
      {"Leer", "Leer", "Leer", {}, {}, false, {}},                // skipped entry
  };
  for (const Case &c : cases) {
    // SCOPED_TRACE puts the case name on every failure inside this iteration, so a failing table
    // row can be found.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map.resolve_chain(c.name), c.chain);
    EXPECT_EQ(map.resolve_steps(c.name, 5), c.steps);
    EXPECT_EQ(map.lookup(c.name), c.lookup);
    const StandardRole role = map.first_standard(c.name, is_standard);
    EXPECT_EQ(role.standard, c.standard);
    EXPECT_EQ(role.cycle, c.cycle);
    EXPECT_EQ(role.remapped, c.remapped);
  }
  // A /RoleMap that is an array rather than a dictionary gives one warning naming its type.
  EXPECT_EQ(read_role_map_of("[/A /B]").warnings(),
            std::vector<std::string>{"/RoleMap ist kein Dict (Typ: array); wird ignoriert."});
}

// The PDF 2.0 way through namespaces: RoleMapNS names and arrays, the RoleMap for the default and
// the PDF 1.7 namespace, chains that loop, mappings within one namespace, MathML, unknown URIs.
TEST(RoleMap, NamespacesResolveThroughRoleMapNSAndRoleMap) {
  test::TempDir dir;
  const std::string path = (dir.path() / "ns.pdf").string();
  test::write_text(
      path, test::make_tagged_pdf([&](test::PdfBuilder &b, int) {
        // Empty objects reserve numbers for `own` and `other`, because the two namespace
        // dictionaries refer to each other and to themselves. They are filled in with b.set once
        // every number is known.
        const int own = b.add("");
        const int pdf2 = b.add("<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>");
        // A second PDF 2.0 namespace object, whose RoleMapNS maps the standard H1 away by a bare
        // name. The case table expects no standard type and no cycle for it.
        const int pdf2_mapped =
            b.add("<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) /RoleMapNS << /H1 "
                  "/Eigen >> >>");
        const int pdf17 = b.add("<< /Type /Namespace /NS (http://iso.org/pdf/ssn) >>");
        const int math = b.add("<< /Type /Namespace /NS (http://www.w3.org/1998/Math/MathML) >>");
        const int other = b.add("");
        const int unknown = b.add("<< /Type /Namespace /NS (urn:unbekannt) >>");
        const auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
        // The RoleMapNS of `own` uses both forms: a bare name (Absatz→P), and arrays pairing a
        // type with a namespace reference. Kreis1 goes to Kreis2 in `other`, which leads back to
        // Kreis1 here, making a loop. Gleich points into `own` itself. Zurueck reaches Neu in
        // `own` by way of `other`.
        b.set(own, "<< /Type /Namespace /NS (https://example.org/eigen) /RoleMapNS "
                   "<< /Absatz /P /Kapitel [/Sect " +
                       ref(pdf2) + "] /Kreis1 [/Kreis2 " + ref(other) + "] /Gleich [/Anders " +
                       ref(own) + "] /Zurueck [/Weiter " + ref(other) + "] /Formel [/math " +
                       ref(math) + "] >> >>");
        b.set(other, "<< /Type /Namespace /NS (https://example.org/andere) "
                     "/RoleMapNS << /Kreis2 [/Kreis1 " +
                         ref(own) + "] /Weiter [/Neu " + ref(own) + "] >> >>");
        return std::to_string(b.add("<< /Type /StructElem /S /P >>")) +
               " 0 R /RoleMap << /Absatz /P /Kreis /Kreis /Eigen /Eigen2 /Span /Span >> "
               "/Namespaces [" +
               ref(own) + " " + ref(pdf2) + " " + ref(pdf2_mapped) + " " + ref(pdf17) + " " +
               ref(math) + " " + ref(unknown) + "]";
      }));
  auto opened = Document::open(path);
  auto *doc = std::get_if<std::unique_ptr<Document>>(&opened);
  ASSERT_NE(doc, nullptr);
  const Object root = (*doc)->catalog().get("StructTreeRoot");
  const RoleMap map = RoleMap::read(root);
  const Object spaces = root.get("Namespaces");
  // `none` is a default Object, standing for an element without a namespace. The cases expect it
  // to qualify names with the PDF 1.7 URI and to consult the RoleMap.
  const Object none, own = spaces.at(0), pdf2 = spaces.at(1), pdf2_mapped = spaces.at(2),
                     pdf17 = spaces.at(3), math = spaces.at(4), unknown = spaces.at(5);
  const std::string v17(NS_PDF_1_7), v20(NS_PDF_2_0), vmath(NS_MATHML);
  struct Case {
    std::string type;
    Object ns;
    // Qualified names join URI and type with a colon, e.g. "urn:unbekannt:X" for type X in the
    // unknown namespace.
    std::string own;                     // qualified
    std::optional<std::string> standard; // qualified
    bool cycle;
    std::optional<std::string> same_namespace;
  };
  // Unqualified elements and elements in the PDF 1.7 namespace object both use the RoleMap, so
  // Absatz reaches P in either. The PDF 2.0 namespace does not, which is why Note stays unresolved
  // there. For Gleich and Zurueck, same_namespace holds the starting role, not the name it maps
  // to.
  const std::vector<Case> cases = {
      {"P", none, v17 + ":P", v17 + ":P", false, {}},
      {"Absatz", none, v17 + ":Absatz", v17 + ":P", false, {}}, // RoleMap
      {"H7", none, v17 + ":H7", {}, false, {}},                 // not in PDF 1.7
      {"Kreis", none, v17 + ":Kreis", {}, true, {}},            // self-map
      {"Span", none, v17 + ":Span", {}, true, {}},              // a standard one too
      {"H7", pdf2, v20 + ":H7", v20 + ":H7", false, {}},
      {"Note", pdf2, v20 + ":Note", {}, false, {}},    // PDF 1.7 only; no RoleMap in PDF 2.0
      {"H1", pdf2_mapped, v20 + ":H1", {}, false, {}}, // standard, mapped away to nothing
      {"Absatz", pdf17, v17 + ":Absatz", v17 + ":P", false, {}}, // 1.7 without RoleMapNS
      {"mi", math, vmath + ":mi", vmath + ":mi", false, {}},
      {"X", unknown, "urn:unbekannt:X", {}, false, {}},
      {"Absatz", own, "https://example.org/eigen:Absatz", v17 + ":P", false, {}},
      {"Kapitel", own, "https://example.org/eigen:Kapitel", v20 + ":Sect", false, {}},
      {"Formel", own, "https://example.org/eigen:Formel", vmath + ":math", false, {}},
      {"Kreis1", own, "https://example.org/eigen:Kreis1", {}, true, {}},
      {"Gleich",
       own,
       "https://example.org/eigen:Gleich",
       {},
       false,
       "https://example.org/eigen:Gleich"},
      {"Zurueck",
       own,
       "https://example.org/eigen:Zurueck",
       {},
       false,
       "https://example.org/eigen:Zurueck"}, // back into its namespace via another one
      {"Unbekannt", own, "https://example.org/eigen:Unbekannt", {}, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.own);
    const NamespacedRole role = map.in_namespaces(c.type, c.ns);
    EXPECT_EQ(role.own.qualified(), c.own);
    // Turning each optional role into its qualified string lets one EXPECT_EQ compare both
    // presence and value.
    EXPECT_EQ(role.standard ? std::optional(role.standard->qualified()) : std::nullopt, c.standard);
    EXPECT_EQ(role.cycle, c.cycle);
    EXPECT_EQ(role.same_namespace ? std::optional(role.same_namespace->qualified()) : std::nullopt,
              c.same_namespace);
  }
  // H12 counts as a standard heading in PDF 2.0, while H0 does not. TOC is standard only in the
  // PDF 1.7 namespace.
  EXPECT_TRUE(is_standard_in_namespace("H12", NS_PDF_2_0));
  EXPECT_FALSE(is_standard_in_namespace("H0", NS_PDF_2_0));
  EXPECT_FALSE(is_standard_in_namespace("TOC", NS_PDF_2_0));
  EXPECT_TRUE(is_standard_in_namespace("TOC", NS_PDF_1_7));
}

} // namespace
} // namespace zelvora::pdf
