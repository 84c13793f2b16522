/*
 * Finds Note and FENote elements that hold more than one footnote, or whose marker is not tagged
 * as Lbl. For each note in the walk, count_labels_below counts Lbl descendants and subtree_texts
 * collects its text. count_markers then estimates footnotes from superscript digits and rising
 * numbers at line starts, and the larger of the two counts decides an aggregated finding. A
 * separate check, begins_with_marker, reports notes without any Lbl whose text starts like a
 * footnote marker.
 */
#include "bmuv_notes.hpp"

#include "bmuv_support.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <vector>

namespace zelvora::services {

namespace bmuv {
namespace {

// Both the Lbl count and the note text stop six levels below the note, bounding the work on deeply
// nested notes.
constexpr int kAggregateLevels = 6;
constexpr size_t kAggregateSampleChars = 120;

// Counts Lbl nodes among the note's descendants from level 1 (direct children) to level 6; the
// note itself is not counted, and children of level-6 nodes are never pushed.
int count_labels_below(const Json &note) {
  int labels = 0;
  std::vector<std::pair<const Json *, int>> stack;
  for (const Json &child : node_children(note)) {
    stack.push_back({&child, 1});
  }
  while (!stack.empty()) {
    const auto [current, level] = stack.back();
    stack.pop_back();
    labels += node_type(*current) == "Lbl" ? 1 : 0;
    if (level >= kAggregateLevels) {
      continue;
    }
    for (const Json &child : node_children(*current)) {
      stack.push_back({&child, level + 1});
    }
  }
  return labels;
}

// The numbers (1 or 2 digits) that open the text or one of its lines, after optional white
// space and followed by white space and a letter ("1 Vgl. ...\n2 Siehe ...").
std::vector<long long> line_start_numbers(std::u32string_view text) {
  std::vector<long long> numbers;
  size_t resume = 0; // a number found ends here; line starts before it are used up
  // The bound includes text.size() so the empty position after a trailing line break is tried too;
  // it finds no number there.
  for (size_t start = 0; start <= text.size();) {
    if (start >= resume) {
      const size_t p = skip_space(text, start);
      const size_t end = digits_end(text, p);
      const size_t letter = skip_space(text, end);
      // Example: "1 Vgl. A\n2 Siehe B" yields 1 and 2. "123 Text" is rejected for having three
      // digits, and "2024" for having no space and letter after it.
      if (end > p && end - p <= 2 && letter > end && letter < text.size() &&
          is_basic_german_letter(text[letter])) {
        // digits_value only fails above nine digits, so with at most two it always has a value.
        numbers.push_back(*digits_value(text, p, end));
        resume = letter + 1;
      }
    }
    const size_t newline = text.find(U'\n', start);
    if (newline == std::u32string_view::npos) {
      break;
    }
    start = newline + 1;
  }
  return numbers;
}

// Takes the larger of two estimates: the count of characters superscript_digit scores 1 or more,
// and the rising steps between consecutive line-start numbers plus one. Example: numbers 1, 2, 3
// give two steps and so 3 footnotes; 1, 5 (a rise of 4) or 3, 2 give no steps and so 0.
int count_markers(std::u32string_view text) {
  int superscripts = 0;
  for (const char32_t c : text) {
    superscripts += superscript_digit(c) >= 1 ? 1 : 0;
  }
  const std::vector<long long> numbers = line_start_numbers(text);
  int steps = 0;
  for (size_t i = 1; i < numbers.size(); ++i) {
    const long long rise = numbers[i] - numbers[i - 1];
    steps += rise >= 1 && rise <= 3 ? 1 : 0;
  }
  return std::max(superscripts, steps > 0 ? steps + 1 : 0);
}

// The text begins with a footnote marker: 1 to 3 digits, white space and more text, or a
// superscript digit.
bool begins_with_marker(std::u32string_view text) {
  const size_t p = skip_space(text, 0);
  if (p < text.size() && superscript_digit(text[p]) >= 1) {
    return true;
  }
  const size_t end = digits_end(text, p);
  const size_t next = skip_space(text, end);
  // Allows three digits where line_start_numbers allows two, and needs no letter, only some text
  // after the space: "12 Siehe" passes, "2024" and "1" do not.
  return end > p && end - p <= 3 && next > end && next < text.size();
}

} // namespace
} // namespace bmuv

Json detect_aggregated_notes(const Json &mvp_report) {
  using namespace bmuv;
  Json findings = Json::array();
  const Json *tree = report_tree(mvp_report);
  if (!tree) {
    return findings;
  }
  // The visitor always returns true, so notes nested inside a note are reported as well, and the
  // outer note's text and Lbl count include theirs.
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    if (here.type != "Note" && here.type != "FENote") {
      return true;
    }
    const int labels = count_labels_below(*here.node);
    std::string text;
    for (const std::string &piece : subtree_texts(*here.node, kAggregateLevels)) {
      // Pieces are joined by a space, so line starts for the marker count come only from line
      // breaks inside a node's own text.
      text += text.empty() ? "" : " ";
      text += piece;
    }
    const std::u32string text32 = to_u32(text);
    const int markers = count_markers(text32);
    const int footnotes = std::max(labels, markers);
    if (footnotes >= 2) {
      Json f = Json::object();
      f["kind"] = "aggregated";
      f["page"] = page_json(here.page);
      f["footnote_count"] = footnotes;
      f["lbl_count"] = labels;
      f["marker_count"] = markers;
      f["sample_text"] = first_n_chars(text, kAggregateSampleChars);
      findings.push_back(std::move(f));
    }
    // Independent of the check above: a note with no Lbl and two or more markers gives both an
    // aggregated and a no_lbl finding.
    if (labels == 0 && begins_with_marker(text32)) {
      Json f = Json::object();
      f["kind"] = "no_lbl";
      f["page"] = page_json(here.page);
      f["sample_text"] = first_n_chars(text, kAggregateSampleChars);
      findings.push_back(std::move(f));
    }
    return true;
  });
  return findings;
}

} // namespace zelvora::services
