/*
 * Checks the JSON records that view models write: every field present in declaration order with
 * nulls and empty lists for unset values, ViewModelError for any value outside its allowed set or
 * bound, and a 100000-deep structure tree written and read back in full. The card helper builds
 * the smallest valid finding, and each case changes one field of it.
 */
#include "views/view_models.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// Collects the keys in the record's own iteration order, so the order checks below also require
// the record to keep the order in which fields were written.
std::vector<std::string> keys(const Json &record) {
  std::vector<std::string> out;
  for (const auto &[key, value] : record.items()) {
    out.push_back(key);
  }
  return out;
}

// Sets only id, severity, severity_label and title; every other field keeps its default, which is
// what the first test inspects.
FindingItem card() {
  FindingItem item;
  item.id = "verapdf-7-1-3";
  item.severity = "error";
  item.severity_label = "Fehler";
  item.title = "Inhalt ist weder getaggt noch Artefakt";
  return item;
}

// Every field is sent, absent optional values as null and lists as lists, in declaration order.
TEST(ViewModels, CardSendsEveryFieldInOrder) {
  const Json sent = card().to_json();
  EXPECT_EQ(keys(sent), (std::vector<std::string>{"id",
                                                  "severity",
                                                  "severity_label",
                                                  "section",
                                                  "subsection",
                                                  "title",
                                                  "description",
                                                  "repair_hint",
                                                  "count",
                                                  "belegklasse",
                                                  "standards",
                                                  "extra_verdict",
                                                  "profile_visibility",
                                                  "not_in_dach",
                                                  "strict_only",
                                                  "category",
                                                  "required_if_label",
                                                  "no_elements_label",
                                                  "locations",
                                                  "scope",
                                                  "scope_note",
                                                  "ignored_reason",
                                                  "ignored_at",
                                                  "is_currently_automated",
                                                  "sub_aspects",
                                                  "manual_status",
                                                  "manual_comment"}));
  // Unset optional fields must still appear as keys with null values rather than being left out.
  for (const char *key : {"subsection", "description", "repair_hint", "extra_verdict", "category",
                          "scope_note", "manual_status"}) {
    EXPECT_TRUE(sent[key].is_null()) << key;
  }
  for (const char *key : {"standards", "locations", "sub_aspects"}) {
    EXPECT_EQ(sent[key], Json::array()) << key;
  }
  // Defaults of a fresh card: visible under both profiles and a count of 1.
  EXPECT_EQ(sent["profile_visibility"], Json::array({"basic", "strict"}));
  EXPECT_EQ(sent["count"], 1);
  // Comparing the dumped text checks both the key order and the null values of all six location
  // keys at once.
  FindingLocation place;
  EXPECT_EQ(dump_json(place.to_json()), R"({"page":null,"font_sample":null,"detail":null,)"
                                        R"("hint":null,"bbox":null,"preview_url":null})");
}

// Values outside their sets or bounds are a builder's fault: ViewModelError, never a record.
TEST(ViewModels, RejectsWhatTheContractForbids) {
  // Each case builds one invalid model and must throw; the name goes into the failure message so a
  // failing case can be identified.
  const std::vector<std::pair<std::string, std::function<Json()>>> cases = {
      {"negative count",
       [] {
         auto c = card();
         c.count = -1;
         return c.to_json();
       }},
      {"unknown severity",
       [] {
         auto c = card();
         c.severity = "fatal";
         return c.to_json();
       }},
      {"unknown evidence class",
       [] {
         auto c = card();
         c.belegklasse = "gefühlt";
         return c.to_json();
       }},
      {"missing id",
       [] {
         auto c = card();
         c.id.clear();
         return c.to_json();
       }},
      {"required_if_label of 201 characters",
       [] {
         auto c = card();
         // This is 200 'x' plus one 'ä', so 201 characters but 202 bytes; the accepted case below
         // shows that the limit counts characters.
         c.required_if_label = std::string(200, 'x') + "ä";
         return c.to_json();
       }},
      {"page 0",
       [] {
         auto c = card();
         // Adds a location whose page is 0, the invalid value named by the case.
         c.locations.push_back({0});
         return c.to_json();
       }},
      {"unknown profile",
       [] {
         auto c = card();
         c.profile_visibility = {"lax"};
         return c.to_json();
       }},
      {"level 4 among levels 3 to 1",
       [] {
         OverviewViewModel o;
         o.pdfua_status = "conform";
         o.file_meta.file_name = "a.pdf";
         // quality_levels holds only levels 3 to 1; level 4 has its own row, level_4, which the
         // next case fills with the wrong number.
         o.quality_levels.push_back(QualityLevel{4, "Stufe 4", "", "reached", {}});
         return o.to_json();
       }},
      {"level 3 as the level-4 row",
       [] {
         OverviewViewModel o;
         o.pdfua_status = "conform";
         o.file_meta.file_name = "a.pdf";
         o.level_4 = QualityLevel{3, "Stufe 3", "", "reached", {}};
         return o.to_json();
       }},
      {"unknown requirement severity",
       [] {
         QualityLevel level{3, "Stufe 3", "", "open", {}};
         level.requirements.push_back({"k", "K", "failed", "nicht erfüllt", "fatal", {}});
         return level.to_json();
       }},
      {"unknown level status",
       [] {
         return QualityLevel{3, "Stufe 3", "", "fertig", {}}.to_json();
       }},
      {"unknown section",
       [] {
         return FindingsSection{"misc", {}}.to_json();
       }},
      {"overview status",
       [] {
         OverviewViewModel o;
         o.pdfua_status = "maybe";
         o.file_meta.file_name = "a.pdf";
         return o.to_json();
       }},
  };
  for (const auto &[name, build] : cases) {
    EXPECT_THROW(build(), ViewModelError) << name;
  }
  // Zero is the lowest count that passes; only negative counts are refused.
  auto zero = card();
  zero.count = 0;
  // This is 199 'x' plus 'ä', so 200 characters but 201 bytes, and it is accepted; together with
  // the 201-character case it places the limit at 200 characters.
  zero.required_if_label = std::string(199, 'x') + "ä"; // 200 characters
  EXPECT_EQ(zero.to_json()["count"], 0);
}

// A deep structure view is written without recursion.
TEST(ViewModels, DeepStructureNode) {
  // Builds a single chain of 100000 nested Div nodes under root, deep enough that a recursive
  // writer would risk exhausting the stack.
  StructureNode root{"root", "Document"};
  StructureNode *node = &root;
  for (int i = 0; i < 100000; ++i) {
    node->children.push_back(StructureNode{"n" + std::to_string(i), "Div"});
    // The pointer stays valid because each later push_back goes into this node's own children and
    // never into the vector that holds this node.
    node = &node->children.back();
  }
  // The content of the deepest node must survive the round trip, which is checked at the bottom of
  // the chain.
  node->content_seq = std::vector<Json>{{{"t", "Text"}}, {{"c", 0}}};
  // Tearing down the test's own nested nodes recurses too: keep the depth moderate there.
  const Json sent = StructureNode{"r",          "Document", 1,
                                  std::nullopt, {},         std::nullopt,
                                  std::nullopt, false,      {StructureNode{"a", "P"}},
                                  std::nullopt}
                        .to_json();
  // A node writes these ten keys in this order, including the unset optional ones.
  EXPECT_EQ(keys(sent), (std::vector<std::string>{"id", "tag", "page", "text_preview", "attributes",
                                                  "marker", "image_xobject", "misplaced_image",
                                                  "children", "content_seq"}));
  EXPECT_EQ(sent["children"][0]["id"], "a");
  const Json deep = root.to_json();
  const Json *cursor = &deep;
  int depth = 0;
  // Follows the first child down the chain; each step adds one level, so the full chain gives
  // exactly 100000.
  while (!(*cursor)["children"].empty()) {
    cursor = &(*cursor)["children"][0];
    ++depth;
  }
  EXPECT_EQ(depth, 100000);
  EXPECT_EQ((*cursor)["content_seq"][1]["c"], 0);
  // The nested test values are released level by level.
  while (!root.children.empty()) {
    // Moving the last child out and adopting its children means every node is destroyed with an
    // empty child list, so no destructor recurses deeply.
    StructureNode next = std::move(root.children.back());
    root.children = std::move(next.children);
  }
}

} // namespace
} // namespace zelvora::services
