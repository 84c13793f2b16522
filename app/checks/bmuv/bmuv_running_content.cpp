/*
 * Finds short texts that recur on many pages as tagged content, such as running heads, feet and
 * page numbers. The walk skips headings, tables, links and similar subtrees, texts beside a
 * figure, texts with no page, and texts that are too short, too long or look like link text.
 * running_content_group maps page-number texts to a shared key and leaves other texts as their own
 * key; each key collects the distinct pages it appears on. Keys seen on at least MIN_PAGE_REPEAT
 * pages become findings, with coverage measured against the report's page count or, lacking it,
 * the highest page seen.
 */
#include "bmuv_running_content.hpp"

#include "bmuv_support.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

namespace zelvora::services {

namespace bmuv {
namespace {

// Length bounds in code points of the collapsed text: anything shorter than 3 or longer than 200
// is not treated as running content.
constexpr size_t kRunningMinChars = 3;
constexpr size_t kRunningMaxChars = 200;

// Returning false on these types prunes the whole subtree, so a heading's or table's descendants
// never count, whatever their own type.
const std::set<std::string> kRunningBlockedTypes = {
    "H",     "H1",    "H2",    "H3",    "H4",    "H5",      "H6",
    "TD",    "TH",    "TR",    "TOC",   "Form",  "Link",    "TOCI",
    "Annot", "TBody", "TFoot", "THead", "Table", "Caption", "Reference"};

// Phrases are lower-case because matches_ci_at folds only the text; their spaces match any single
// white-space character.
constexpr std::array<std::u32string_view, 14> kLinkPhrases = {
    U"zurück zu",     U"zurück zur", U"zurueck zu", U"zurueck zur",  U"weiter zu",
    U"weiter zur",    U"back to",    U"go to",      U"hier klicken", U"click here",
    U"mehr erfahren", U"mehr info",  U"mehr infos", U"learn more"};

// Matches the word anywhere, with no word boundaries, so "learn moreover" also contains "learn
// more".
bool contains_at_any(std::u32string_view text, std::u32string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (matches_ci_at(text, i, word)) {
      return true;
    }
  }
  return false;
}

// "scheme://" with a letter before the colon (http://, https://, ftp://).
bool has_web_scheme(std::u32string_view text) {
  for (size_t at = text.find(U"://"); at != std::u32string_view::npos;
       at = text.find(U"://", at + 1)) {
    if (at > 0 && is_letter(text[at - 1])) {
      return true;
    }
  }
  return false;
}

// "www." at the start of a word, followed by a word character.
bool has_www_host(std::u32string_view text) {
  for (size_t i = 0; i + 4 < text.size(); ++i) {
    if (matches_ci_at(text, i, U"www.") && (i == 0 || !is_word_char(text[i - 1])) &&
        is_word_char(text[i + 4])) {
      return true;
    }
  }
  return false;
}

bool mail_local_char(char32_t c) {
  return is_word_char(c) || c == U'.' || c == U'%' || c == U'+' || c == U'-';
}

// name@host.tld
bool has_mail_address(std::u32string_view text) {
  for (size_t at = text.find(U'@'); at != std::u32string_view::npos; at = text.find(U'@', at + 1)) {
    if (at == 0 || !mail_local_char(text[at - 1])) {
      continue;
    }
    size_t end = at + 1;
    while (end < text.size() &&
           (is_word_char(text[end]) || text[end] == U'.' || text[end] == U'-')) {
      ++end;
    }
    for (size_t dot = at + 2; dot + 1 < end; ++dot) {
      if (text[dot] == U'.' && is_word_char(text[dot + 1])) {
        return true;
      }
    }
  }
  return false;
}

} // namespace
} // namespace bmuv

// Counts as link text: a leading "<< " or trailing " >>" with white space, a leading left arrow or
// trailing right arrow, a web or mail address, or any of the navigation phrases.
bool looks_like_link_text(std::string_view text) {
  using namespace bmuv;
  const std::u32string t = to_u32(text);
  const size_t n = t.size();
  if (n >= 3 && t[0] == U'<' && t[1] == U'<' && is_space(t[2])) {
    return true;
  }
  if (n >= 3 && t[n - 1] == U'>' && t[n - 2] == U'>' && is_space(t[n - 3])) {
    return true;
  }
  if (n > 0 && (t.front() == U'\u2190' || t.back() == U'\u2192')) {
    return true;
  }
  if (has_web_scheme(t) || has_www_host(t) || has_mail_address(t)) {
    return true;
  }
  return std::any_of(kLinkPhrases.begin(), kLinkPhrases.end(),
                     [&](std::u32string_view phrase) { return contains_at_any(t, phrase); });
}

// Folds the text and accepts only seite or page, white space and digits, optionally followed by
// white space, von or of, white space and digits, with nothing after. Example: "Seite 3 von 12"
// gives PAGINATION:seite_X_von_Y and "Page 7" gives PAGINATION:seite_X. The label follows the
// connecting word, not the first word, so "Page 3 von 5" also gives seite_X_von_Y. Any other text
// is its own group.
std::string running_content_group(std::string_view text) {
  using namespace bmuv;
  std::u32string t = to_u32(text);
  std::transform(t.begin(), t.end(), t.begin(), [](char32_t c) { return fold(c); });
  // (seite|page) \s+ \d+ ( \s+ (von|of) \s+ \d+ )? and nothing else
  const auto number_after_space = [&](size_t pos) -> size_t {
    // Requires at least one white-space character before the digits, so "Seite3" is rejected.
    const size_t digits = skip_space(t, pos);
    if (digits == pos) {
      return std::u32string::npos;
    }
    const size_t end = digits_end(t, digits);
    return end > digits ? end : std::u32string::npos;
  };
  size_t p = 0;
  if (matches_ci_at(t, 0, U"seite")) {
    p = 5;
  } else if (matches_ci_at(t, 0, U"page")) {
    p = 4;
  } else {
    return std::string(text);
  }
  p = number_after_space(p);
  if (p != std::u32string::npos && p < t.size()) {
    const size_t word = skip_space(t, p);
    size_t after = std::u32string::npos;
    if (word > p && matches_ci_at(t, word, U"von")) {
      after = number_after_space(word + 3);
    } else if (word > p && matches_ci_at(t, word, U"of")) {
      after = number_after_space(word + 2);
    }
    // Only a connector and number that end exactly at the text's end keep p valid; "Seite 3 von
    // 12a" or "Seite 3 x" fall back to the raw text.
    p = after == t.size() ? after : std::u32string::npos;
  }
  if (p != t.size()) {
    return std::string(text);
  }
  // The whole text is searched because it has already matched in full, so "von" or "of" can only
  // be the connector.
  if (t.find(U"von") != std::u32string::npos) {
    return "PAGINATION:seite_X_von_Y";
  }
  if (t.find(U"of") != std::u32string::npos) {
    return "PAGINATION:page_X_of_Y";
  }
  return "PAGINATION:seite_X";
}

Json detect_repeated_running_content(const Json &mvp_report) {
  using namespace bmuv;
  Json findings = Json::array();
  const Json *tree = report_tree(mvp_report);
  if (!tree) {
    return findings;
  }
  // One group per key in first-seen order; sample keeps the text of the first node that produced
  // the key.
  struct Group {
    std::string key;
    std::string sample;
    std::set<long long> pages;
  };
  std::vector<Group> groups;
  std::map<std::string, size_t> group_index;
  // Highest page seen among counted texts, used as the total when the report has no usable page
  // count.
  long long greatest_page = 0;
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    if (kRunningBlockedTypes.count(here.type)) {
      return false; // everything below is blocked as well
    }
    // The root has no parent, so it is never checked for neighbouring figures.
    if (path.size() > 1) {
      const Json &siblings = node_children(*path[path.size() - 2].node);
      const size_t i = here.index;
      // A text directly before or after a Figure sibling is skipped, but its children are still
      // walked.
      if ((i > 0 && node_type(siblings[i - 1]) == "Figure") ||
          (i + 1 < siblings.size() && node_type(siblings[i + 1]) == "Figure")) {
        return true;
      }
    }
    // Nodes with no page on themselves or any ancestor cannot be counted.
    if (!here.page) {
      return true;
    }
    const std::string text = collapse_space(node_text(*here.node));
    const size_t length = utf8_length(text);
    if (length < kRunningMinChars || length > kRunningMaxChars || looks_like_link_text(text)) {
      return true;
    }
    std::string key = running_content_group(text);
    auto [it, added] = group_index.emplace(key, groups.size());
    if (added) {
      groups.push_back({std::move(key), text, {}});
    }
    // A set of pages, so the same text twice on one page counts once toward MIN_PAGE_REPEAT.
    groups[it->second].pages.insert(*here.page);
    greatest_page = std::max(greatest_page, *here.page);
    return true;
  });

  const Json &page_count = json_member(json_member(mvp_report, "file_summary"), "page_count");
  std::optional<long long> total;
  // Example: a page_count of 12 is used as given. A missing or zero page_count with counted texts
  // up to page 9 gives 9, and with neither, coverage_ratio is null.
  if (page_count.is_number_integer() && page_count.get<long long>() > 0) {
    total = page_count.get<long long>();
  } else if (greatest_page > 0) {
    total = greatest_page;
  }
  std::vector<const Group *> repeated;
  for (const Group &group : groups) {
    if (group.pages.size() >= static_cast<size_t>(MIN_PAGE_REPEAT)) {
      repeated.push_back(&group);
    }
  }
  // Stable sort by distinct page count, largest first, then by sample text in byte order.
  std::stable_sort(repeated.begin(), repeated.end(), [](const Group *a, const Group *b) {
    if (a->pages.size() != b->pages.size()) {
      return a->pages.size() > b->pages.size();
    }
    return a->sample < b->sample;
  });
  for (const Group *group : repeated) {
    Json f = Json::object();
    f["group"] = group->key;
    f["sample_text"] = group->sample;
    f["page_count"] = group->pages.size();
    f["first_page"] = *group->pages.begin();
    f["last_page"] = *group->pages.rbegin();
    f["is_pagination"] = group->key.rfind("PAGINATION:", 0) == 0;
    // Example: a group on 10 of 12 pages gives 10 / 12 = 0.8333…, rounded to 0.833.
    f["coverage_ratio"] =
        total ? Json(round_to(
                    static_cast<double>(group->pages.size()) / static_cast<double>(*total), 3))
              : Json(nullptr);
    findings.push_back(std::move(f));
  }
  return findings;
}

} // namespace zelvora::services
