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
  test::write_text(path, test::make_tagged_pdf([&](test::PdfBuilder &b, int) {
                     return std::to_string(b.add("<< /Type /StructElem /S /P >>")) +
                            " 0 R /RoleMap " + role_map;
                   }));
  auto opened = Document::open(path);
  auto *doc = std::get_if<std::unique_ptr<Document>>(&opened);
  EXPECT_NE(doc, nullptr);
  return doc ? RoleMap::read((*doc)->catalog().get("StructTreeRoot")) : RoleMap();
}

TEST(RoleMap, EachResolutionKeepsItsOwnRules) {
  const RoleMap map = read_role_map_of("<< /A /B /B /A /Selbst /Selbst"
                                       " /K1 /K2 /K2 /K3 /K3 /K4 /K4 /K5 /K5 /K6 /K6 /K7 /K7 /H1"
                                       " /P /Span /Absatz /P /Figure /Bild /Bild /Figure"
                                       " /Leer ( ) /Zahl 5 / /P >>");
  EXPECT_EQ(map.warnings(),
            (std::vector<std::string>{"RoleMap-Eintrag mit leerem Schluessel/Wert ignoriert: "
                                      "(/ -> P)",
                                      "RoleMap-Eintrag mit leerem Schluessel/Wert ignoriert: "
                                      "(Leer ->  )",
                                      "RoleMap-Eintrag mit leerem Schluessel/Wert ignoriert: "
                                      "(Zahl -> )"}));
  const std::set<std::string> standard = {"P", "Span", "H1", "Figure"};
  const auto is_standard = [&](const std::string &name) { return standard.count(name) > 0; };
  struct Case {
    std::string name;
    std::string chain;                 // whole chain, stopped before a repeat
    std::string steps;                 // at most five steps
    std::optional<std::string> lookup; // one step; {}: none
    std::optional<std::string> standard;
    bool cycle;
    std::optional<std::string> remapped;
  };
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map.resolve_chain(c.name), c.chain);
    EXPECT_EQ(map.resolve_steps(c.name, 5), c.steps);
    EXPECT_EQ(map.lookup(c.name), c.lookup);
    const StandardRole role = map.first_standard(c.name, is_standard);
    EXPECT_EQ(role.standard, c.standard);
    EXPECT_EQ(role.cycle, c.cycle);
    EXPECT_EQ(role.remapped, c.remapped);
  }
  EXPECT_EQ(read_role_map_of("[/A /B]").warnings(),
            std::vector<std::string>{"/RoleMap ist kein Dict (Typ: array); wird ignoriert."});
}

} // namespace
} // namespace zelvora::pdf
