#include "util/scan.hpp"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

TEST(Scan, ObjectReferenceHeads) {
  struct Case {
    std::string_view text;
    bool kid; // "K[i]" in front
    std::optional<std::string_view> num, gen;
    size_t end; // where the scan stops (after the blanks that follow "obj")
  };
  const std::vector<Case> cases = {
      {"(12 0 obj SEP P)", false, "12", "0", 10},
      {"(7\t3\n\vobj \f\rSEHn)", false, "7", "3", 12},
      {"(007 12 obj x", false, "007", "12", 12},
      {"K[4](99999999999 1 obj Type", true, "99999999999", "1", 23},
      {"(12 0 obj", false, {}, {}, 0},         // no blank after "obj"
      {"(12 0 objSEP", false, {}, {}, 0},      // likewise
      {"(12 obj SEP", false, {}, {}, 0},       // no generation
      {"( 12 0 obj SEP", false, {}, {}, 0},    // a blank before the number
      {"(12 -1 obj SEP", false, {}, {}, 0},    // a sign is no digit
      {"(1\u00a00 obj SEP", false, {}, {}, 0}, // a non-breaking space is no blank
      {"K[](1 0 obj SEP", true, {}, {}, 0},    // a kid without index
      {"K[1] (1 0 obj SEP", true, {}, {}, 0},  // a blank between index and reference
      {"", false, {}, {}, 0},
  };
  for (const Case &c : cases) {
    const auto head = c.kid ? kid_ref_head_at(c.text, 0) : object_ref_head_at(c.text, 0);
    ASSERT_EQ(head.has_value(), c.num.has_value()) << c.text;
    if (head) {
      EXPECT_EQ(head->num, *c.num) << c.text;
      EXPECT_EQ(head->gen, *c.gen) << c.text;
      EXPECT_EQ(head->end, c.end) << c.text;
    }
  }
  // One to nine digits in the bracket, and the bracket right at the position.
  EXPECT_EQ(bracket_index_at("[123456789]", 0), 123456789);
  EXPECT_EQ(bracket_index_at("x[0012]", 1), 12);
  for (std::string_view text : {"[1234567890]", "[]", "[ 1]", "[1 ]", "[1", "x[1]"}) {
    EXPECT_FALSE(bracket_index_at(text, 0).has_value()) << text;
  }
}

} // namespace
} // namespace zelvora
