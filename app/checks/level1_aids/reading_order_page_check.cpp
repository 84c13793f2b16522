/*
 * Walks the structure tree at sections.structure_tree_summary.tree of a report in document order
 * and reports each node whose integer page lies more than max_gap pages before the page of the
 * last node that had one. Nodes without an integer page are passed over and do not reset that
 * comparison. Each finding carries the node's type, its text cut to a fixed length and a German
 * message. The section builder wraps the detector so that a thrown exception gives an empty list
 * rather than a missing section.
 */
#include "reading_order_page_check.hpp"

#include "aid_text.hpp"

#include <optional>
#include <vector>

namespace zelvora::services {

namespace {

constexpr size_t kOrderTextChars = 120;

// A node's type: its `role` when that is non-blank text, else its `structure_type`, trimmed.
std::string order_node_type(const Json &node) {
  // A role wins only when it is a string with something left after trimming; a blank role falls
  // through to structure_type.
  if (const Json &role = json_member(node, "role"); role.is_string()) {
    if (std::string trimmed = aid_trim_utf8(role.get<std::string>()); !trimmed.empty()) {
      return trimmed;
    }
  }
  const Json &type = json_member(node, "structure_type");
  return type.is_string() ? aid_trim_utf8(type.get<std::string>()) : "";
}

// For example, from 5 to 2 gives drop 3 and "3 Seiten"; the singular is reached only when max_gap
// is below 1.
std::string order_issue(long long from, long long page, long long drop, const std::string &tag) {
  return "Die Lesereihenfolge springt hier von Seite " + std::to_string(from) +
         " zurück auf Seite " + std::to_string(page) + " (Rücksprung um " + std::to_string(drop) +
         (drop == 1 ? " Seite" : " Seiten") + ") – " + (tag.empty() ? "Element" : tag) +
         " wird damit vor weiter vorne liegendem Inhalt vorgelesen.";
}

} // namespace

Json detect_content_page_order_deviation(const Json &mvp_report, int max_gap) {
  Json out = Json::array();
  const Json &tree = json_member(
      json_member(json_member(mvp_report, "sections"), "structure_tree_summary"), "tree");
  if (!tree.is_object()) {
    return out;
  }
  std::optional<long long> previous;
  // Children are pushed in reverse so the first child is popped first: a node is checked before
  // its descendants, and descendants before later siblings.
  std::vector<const Json *> stack{&tree}; // pre-order, children in list order
  while (!stack.empty()) {
    const Json &node = *stack.back();
    stack.pop_back();
    if (const Json &children = json_member(node, "children"); children.is_array()) {
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (it->is_object()) {
          stack.push_back(&*it);
        }
      }
    }
    const Json &page_value = json_member(node, "page");
    if (!page_value.is_number_integer()) {
      continue;
    }
    const long long page = page_value.get<long long>();
    // With max_gap 1 and previous 7, page 6 gives 1 and no finding, while page 5 gives 2 and a
    // finding; forward jumps give negative differences and are never reported.
    if (previous && *previous - page > max_gap) {
      const long long drop = *previous - page;
      const std::string tag = order_node_type(node);
      const Json &text = json_member(node, "text");
      out.push_back({{"kind", "page_order_deviation"},
                     {"page", page},
                     {"from_page", *previous},
                     {"expected_page", *previous},
                     {"gap_pages", drop},
                     {"tag", tag},
                     {"text", text.is_string() ? aid_trim_cut(text.get<std::string>(),
                                                              kOrderTextChars, kOrderTextChars, U"")
                                               : ""},
                     {"issues", Json::array({order_issue(*previous, page, drop, tag)})}});
    }
    // Updated after every paged node, reported ones included, so content that stays on the earlier
    // page is reported once and not once per following node.
    previous = page;
  }
  return out;
}

Json reading_order_page_check_section(const Json &mvp_report, int max_gap) {
  Json findings = Json::array();
  try {
    findings = detect_content_page_order_deviation(mvp_report, max_gap);
  } catch (const std::exception &) {
    findings = Json::array(); // always available; a failure gives no findings
  }
  // The size is taken here because findings is moved into the result on the next line.
  const size_t count = findings.size();
  return {{"available", true}, {"finding_count", count}, {"findings", std::move(findings)}};
}

} // namespace zelvora::services
