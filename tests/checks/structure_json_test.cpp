/*
 * Tests the structure tree model and its JSON. summarize_tree is checked for its counts, depths
 * and sample paths; count_nodes, get_path, find_by_id and is_node_empty are checked on small
 * trees. node_to_json and node_from_json are checked for field order and for a lossless round
 * trip, and a 100000-level chain for counting and depth. append_value_json must write the same
 * bytes as dump_json over value_to_json, for each kind of pdf::Value, invalid UTF-8 included.
 */
#include "checks/structure_json.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// Sets only id, type and children; every other field keeps its default.
pdf::StructureNode model_node(const std::string &id, const std::string &type,
                              std::vector<pdf::StructureNode> children = {}) {
  pdf::StructureNode n;
  n.node_id = id;
  n.structure_type = type;
  n.children = std::move(children);
  return n;
}

TEST(StructureModel, SummaryCountsRawAndEffectiveTypes) {
  // Raw type H1_Bereiche_ with role H1: the raw type is counted in structure_type_counts and the
  // role in effective_type_counts.
  pdf::StructureNode heading = model_node("n2", "H1_Bereiche_");
  heading.role = "H1";
  heading.mcids = {0};
  pdf::StructureNode blank_p = model_node("n3", "P");
  blank_p.text = "   ";
  // Only whitespace, like blank_p, but inside a TD, so it is not counted as an empty P in the
  // body; p_with_span has a child and is not counted either.
  pdf::StructureNode p_in_cell = model_node("n6", "P");
  p_in_cell.text = " ";
  pdf::StructureNode p_with_span = model_node("n7", "P", {model_node("n8", "Span")});
  pdf::StructureNode root = model_node(
      "n0", "StructTreeRoot",
      {model_node("n1", "Document",
                  {heading, blank_p,
                   model_node("n4", "Table", {model_node("n5", "TD", {p_in_cell})}), p_with_span}),
       model_node("n9", "Document")});
  const Json s = summarize_tree(&root);
  EXPECT_EQ(s["root_structure_type"], "StructTreeRoot");
  EXPECT_EQ(s["root_children_count"], 2);
  EXPECT_EQ(s["structure_type_counts"]["H1_Bereiche_"], 1);
  EXPECT_FALSE(s["structure_type_counts"].contains("H1"));
  EXPECT_EQ(s["effective_type_counts"]["H1"], 1);
  EXPECT_EQ(s["heading_sequence"], (Json::array({Json{{"tag", "H1"}, {"depth", 2}}})));
  EXPECT_EQ(s["empty_p_in_body_count"], 1); // only the blank P directly in the body
  // Depth starts at 0 at the root: Document 1, Table 2, TD 3, P 4; the heading's depth of 2
  // follows the same scheme.
  EXPECT_EQ(s["max_depth_observed"], 4);
  // Paths are in pre-order: index 0 is the root, 1 the Document, 2 the heading, named by its raw
  // type.
  EXPECT_EQ(s["sample_paths"][2], "StructTreeRoot/Document/H1_Bereiche_");
  EXPECT_EQ(summarize_tree(nullptr)["root_structure_type"], nullptr);
}

TEST(StructureModel, SamplePathsLimitAndHelpers) {
  pdf::StructureNode root = model_node("n0", "Document");
  for (int i = 1; i < 25; ++i) {
    root.children.push_back(model_node("n" + std::to_string(i), "P"));
  }
  // 25 nodes, but the sample paths stop at 10.
  EXPECT_EQ(summarize_tree(&root)["sample_paths"].size(), 10u);
  EXPECT_EQ(pdf::count_nodes(root), 25u);
  EXPECT_EQ(pdf::get_path(root, "n7"), "Document/P");
  EXPECT_EQ(pdf::find_by_id(root, "n24")->structure_type, "P");
  // The lookup is case-sensitive: "N24" finds nothing.
  EXPECT_EQ(pdf::find_by_id(root, "N24"), nullptr);
  pdf::StructureNode figure = model_node("f", "Figure");
  figure.attributes["alt"] = "Logo";
  // An alt attribute alone leaves the Figure empty; one OBJR reference makes it non-empty.
  EXPECT_TRUE(pdf::is_node_empty(figure));
  figure.objr_refs.push_back("<OBJR>");
  EXPECT_FALSE(pdf::is_node_empty(figure));
}

TEST(StructureModel, JsonRoundTripKeepsEveryField) {
  pdf::StructureNode root = model_node("n0", "Document", {model_node("n1", "P")});
  root.children[0].mcids = {5, 6};
  root.children[0].mcid_pages = {{5, 3}};
  // korder pairs a kind character with a value; each pair is written as a two-element array such
  // as ["m", 5].
  root.children[0].korder = {{'m', 5}, {'m', 6}};
  root.children[0].parent_id = "n0";
  const Json json = node_to_json(root);
  std::vector<std::string> keys;
  for (const auto &item : json.items()) {
    keys.push_back(item.key());
  }
  // node_to_json emits every field, in this fixed order, even ones left at their defaults.
  EXPECT_EQ(keys, (std::vector<std::string>{"node_id", "structure_type", "role", "text", "page",
                                            "attributes", "children", "mcids", "mcid_pages",
                                            "objr_refs", "parent_id", "image_xobject",
                                            "misplaced_image", "korder", "content_seq"}));
  // The integer keys of mcid_pages become string keys in JSON.
  EXPECT_EQ(json["children"][0]["mcid_pages"], (Json{{"5", 3}}));
  EXPECT_EQ(json["children"][0]["korder"][0], Json::array({"m", 5}));
  const pdf::StructureNode back = node_from_json(json);
  EXPECT_EQ(node_to_json(back), json);
  // Missing fields take defaults, so a JSON with only structure_type gives a node without
  // children.
  EXPECT_EQ(node_from_json(Json{{"structure_type", "P"}}).children.size(), 0u);
}

TEST(StructureModel, DeepTreesNeitherRecurseNorOverflow) {
  pdf::StructureNode root = model_node("n0", "Document");
  pdf::StructureNode *tip = &root;
  // tip stays valid: each push goes into the newest node's own vector, and vectors higher up are
  // never changed again.
  for (int i = 1; i < 100000; ++i) {
    tip->children.push_back(model_node("n" + std::to_string(i), "Div"));
    tip = &tip->children.back();
  }
  EXPECT_EQ(pdf::count_nodes(root), 100000u);
  // 100000 nodes with the root at depth 0 give a deepest depth of 99999.
  EXPECT_EQ(summarize_tree(&root)["max_depth_observed"], 99999);
}

// The tree's text is written without the JSON library, yet stored reports hold the library's
// bytes: every kind of value the core produces, ill-formed UTF-8 from a PDF's names included.
TEST(StructureJson, PlainValuesWrittenDirectlyAsTheLibraryWritesThem) {
  pdf::Value map = pdf::Value::map();
  map["b"] = 1;
  map["a"] = "x";
  // Writing an existing key again replaces its value but keeps its first position, so "b" stays in
  // front.
  map["b"] = 2.0; // written again: keeps its place
  // The key holds a byte that is not valid UTF-8; the list holds null, false and negative zero.
  map[std::string("key \xff")] = pdf::Value::List{pdf::Value(), false, -0.0};
  EXPECT_EQ(map.as_map().front().first, "b");
  EXPECT_EQ(map["b"], 2); // an integer equals the real of the same value
  const std::vector<pdf::Value> cases = {
      pdf::Value(),
      true,
      -42,
      12345678901234LL,
      1.0,
      0.1,
      1e300,
      "quote \" backslash \\ tab \t line \n control \x01 delete \x7f",
      "Grüße €",
      std::string("bad \xff\xfe end"),
      std::string("cut \xe2\x82"),
      std::string("overlong \xc0\xaf and surrogate \xed\xa0\x80"),
      map,
      pdf::Value::List{map, pdf::Value::map(), pdf::Value::list()},
  };
  // For each value, the direct writer must match the library's dump byte for byte, and converting
  // the JSON back must give an equal value.
  for (const pdf::Value &value : cases) {
    std::string direct;
    append_value_json(direct, value);
    const Json json = value_to_json(value);
    EXPECT_EQ(direct, dump_json(json));
    EXPECT_EQ(value_from_json(json), value) << direct;
  }
}

} // namespace
} // namespace zelvora::services
