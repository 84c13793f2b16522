/*
 * Finds two BMUV handbook findings in a report's structure tree: several H1 elements with the
 * first one on page 1, and table-of-contents entries without a Link element.
 * detect_toc_without_links walks every node of the tree and computes each child's text facts once.
 * It recognises a table of contents in two ways: a TOC element with entry-like TOC or TOCI
 * children, or a heading text followed by at least three entry-like blocks before a stopping
 * child. The unlinked entries are kept once per page and text. They are then dropped as a whole
 * when the PDF holds enough GoTo link annotations, a count kept per file in a process-wide LRU
 * cache keyed by FileKey.
 */
#include "bmuv_title_toc.hpp"

#include "bmuv_support.hpp"
#include "pdf/document_cache.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"
#include "util/text.hpp"

#include <array>
#include <set>
#include <utility>
#include <vector>

namespace zelvora::services {

namespace bmuv {
namespace {

constexpr size_t kTitleTextChars = 120;
constexpr size_t kTocTextChars = 120;
// A child whose text is longer than this many UTF-8 characters ends the run of entries after a TOC
// heading.
constexpr size_t kTocMaxEntryChars = 200;
constexpr int kTocTextLevels = 4;
// With fewer following entries a heading is not taken as a table of contents, e.g. "Inhalt"
// followed by only two numbered lines.
constexpr size_t kTocMinHeadingEntries = 3;

// The whole trimmed text must match one of these with the same length, so "Inhalt:" qualifies once
// its colon is dropped but "Inhalt der Studie" does not.
constexpr std::array<std::u32string_view, 6> kTocHeadings = {
    U"inhaltsverzeichnis", U"inhalt", U"verzeichnis", U"table of contents", U"contents", U"toc"};

// Structure types whose child ends the run of entries after a TOC heading.
const std::set<std::string> kTocHeadingTypes = {"H", "H1", "H2", "H3", "H4", "H5", "H6"};
// After a TOC heading only children of these types count as entries; children of other types are
// passed over without ending the run.
const std::set<std::string> kTocBlockTypes = {
    "H",  "L",  "P",   "H1",  "H2",  "H3",   "H4",   "H5",   "H6",    "LI",    "TD",
    "TH", "TR", "Div", "Lbl", "TOC", "Part", "Sect", "TOCI", "LBody", "Table", "Title"};

// Own text trimmed, else the texts of the children (at most four levels down) joined by one
// space. The level cap bounds the recursion.
std::string toc_text(const Json &node, int level = 0) {
  std::string own = own_text_trimmed(node);
  // At level 4 an empty own text is returned without looking at the children.
  if (!own.empty() || level >= kTocTextLevels) {
    return own;
  }
  std::string joined;
  for (const Json &child : node_children(node)) {
    const std::string piece = toc_text(child, level + 1);
    if (!piece.empty()) {
      joined += joined.empty() ? "" : " ";
      joined += piece;
    }
  }
  return joined;
}

// True only for non-empty text that digits_end scans to its end, such as a bare page number "12";
// such children are never entries.
bool toc_number_only(std::string_view text) {
  const std::u32string t = to_u32(text);
  return !t.empty() && digits_end(t, 0) == t.size();
}

// Iterative depth-first search over the subtree, the node itself included; it returns at the first
// Link found.
bool has_link_below(const Json &node) {
  std::vector<const Json *> stack{&node};
  while (!stack.empty()) {
    const Json *current = stack.back();
    stack.pop_back();
    if (node_type(*current) == "Link") {
      return true;
    }
    for (const Json &child : node_children(*current)) {
      stack.push_back(&child);
    }
  }
  return false;
}

// A Link annotation counts when it has any /Dest, or an /A dictionary whose /S is GoTo; URI and
// other actions give false.
bool goto_link(const pdf::Object &annotation) {
  if (!annotation.is_dict() || annotation.get("Subtype").name() != "Link") {
    return false;
  }
  if (!annotation.get("Dest").is_null()) {
    return true;
  }
  const pdf::Object action = annotation.get("A");
  return action.is_dict() && action.get("S").name() == "GoTo";
}

// Function-local static, so every call in the process shares one cache sized TOC_LINK_COUNT_FILES.
LruCache<FileKey, long long> &toc_link_counts() {
  static LruCache<FileKey, long long> cache(TOC_LINK_COUNT_FILES);
  return cache;
}

// One collected entry: its page (may be empty), its text cut to kTocTextChars, and whether a Link
// lies below it.
struct TocEntry {
  std::optional<long long> page;
  std::string text;
  bool linked = false;
};

} // namespace
} // namespace bmuv

// Collapses whitespace, drops one trailing ':' or '.', trims and compares over the full length;
// "Contents." is a heading, but "Contents:." is not, since only one mark is removed.
bool is_toc_heading_text(std::string_view text) {
  using namespace bmuv;
  std::u32string t = to_u32(collapse_space(text));
  if (!t.empty() && (t.back() == U':' || t.back() == U'.')) {
    t.pop_back();
  }
  const std::u32string_view bare = trim(std::u32string_view(t));
  for (const std::u32string_view heading : kTocHeadings) {
    if (bare.size() == heading.size() && matches_ci_at(bare, 0, heading)) {
      return true;
    }
  }
  return false;
}

// Entry-like text ends in a number after a space, a number after two or more dots, or three or
// more dots with no number. Traced: "Einleitung 3" meets the space before the digits and returns
// true; "2023" has nothing before its digits, so dots stays 0 and the result is false.
bool is_toc_entry_text(std::string_view text) {
  using namespace bmuv;
  const std::u32string whole = to_u32(text);
  const std::u32string_view t = trim(std::u32string_view(whole));
  size_t digits = t.size();
  while (digits > 0 && decimal_digit(t[digits - 1]) >= 0) {
    --digits;
  }
  size_t dots = 0;
  if (digits < t.size()) {
    if (digits > 0 && is_space(t[digits - 1])) {
      return true; // "Einleitung 3"
    }
    size_t before = digits;
    while (before > 0 && is_space(t[before - 1])) {
      --before;
    }
    while (before > 0 && t[before - 1] == U'.') {
      --before, ++dots;
    }
    return dots >= 2; // "Einleitung .....3"
  }
  // Without a trailing number, the dots are counted from the very end.
  for (size_t i = t.size(); i > 0 && t[i - 1] == U'.'; --i) {
    ++dots;
  }
  return dots >= 3; // "Einleitung ....."
}

// The count is loaded once per FileKey and then reused. When pdf::with_document cannot read the
// file, the loader returns a null pointer and the caller gets nullopt.
std::optional<long long> count_goto_link_annotations(const std::string &pdf_path) {
  using namespace bmuv;
  const auto counted = toc_link_counts().get_or_load(
      FileKey::of(pdf_path), [&]() -> std::shared_ptr<const long long> {
        long long links = 0;
        const bool read = pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
          for (int page = 1; page <= doc.page_count(); ++page) {
            for (const pdf::Object &annotation : doc.annotations(page)) {
              links += goto_link(annotation) ? 1 : 0;
            }
          }
        });
        return read ? std::make_shared<const long long>(links) : nullptr;
      });
  return counted ? std::optional<long long>(*counted) : std::nullopt;
}

// Counts the H1 elements in walk order and keeps the page and first kTitleTextChars of own text of
// the first one. H1 on pages 1, 3 and 5 give h1_total 3 and first_h1_page 1; a single H1 gives
// null.
Json detect_title_as_h1(const Json &mvp_report) {
  using namespace bmuv;
  const Json *tree = report_tree(mvp_report);
  if (!tree) {
    return nullptr;
  }
  long long total = 0;
  std::optional<long long> first_page;
  std::string first_text;
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    if (here.type == "H1") {
      // Post-increment: only the first H1 sets the page and the text.
      if (total++ == 0) {
        first_page = here.page;
        first_text = first_n_chars(own_text_trimmed(*here.node), kTitleTextChars);
      }
    }
    return true;
  });
  // first_page is optional, so a first H1 without a page is unequal to 1 and also gives null.
  if (total < 2 || first_page != 1) {
    return nullptr;
  }
  Json finding = Json::object();
  finding["h1_total"] = total;
  finding["first_h1_page"] = *first_page;
  finding["first_h1_text"] = first_text;
  return finding;
}

Json detect_toc_without_links(const Json &mvp_report) {
  using namespace bmuv;
  Json result = Json::object();
  // These defaults are also the result when the report has no tree.
  result["toc_present"] = false;
  result["toci_without_link"] = Json::array();
  const Json *tree = report_tree(mvp_report);
  if (!tree) {
    return result;
  }
  bool present = false;
  std::vector<TocEntry> raw;
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    // Every node with children is examined as a possible container of a table of contents; leaves
    // end here.
    const Json &children = node_children(*here.node);
    if (children.empty()) {
      return true;
    }
    // Each child's facts once: a scan below visits a child for every heading before it.
    struct TocChild {
      std::string type;
      std::string text;
      bool toc_heading = false;
      bool entry = false; // entry-like text: not only a number, not a TOC heading
      bool stops = false; // a heading element or a long text ends the entries after a heading
      int linked = -1;    // has a Link element; -1 until asked
    };
    std::vector<TocChild> kids(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
      TocChild &kid = kids[i];
      kid.type = node_type(children[i]);
      kid.text = toc_text(children[i]);
      kid.toc_heading = is_toc_heading_text(kid.text);
      // Text that is only a number, or that itself reads as a TOC heading, is never an entry.
      kid.entry = !kid.text.empty() && !kid.toc_heading && !toc_number_only(kid.text) &&
                  is_toc_entry_text(kid.text);
      // utf8_length counts characters, so a 201-character paragraph stops the run just as an H2
      // does.
      kid.stops = kTocHeadingTypes.count(kid.type) || utf8_length(kid.text) > kTocMaxEntryChars;
    }
    // The Link search runs lazily and once per child, because only entry candidates need it and a
    // child can be scanned again.
    const auto linked = [&](size_t i) {
      if (kids[i].linked < 0) {
        kids[i].linked = has_link_below(children[i]) ? 1 : 0;
      }
      return kids[i].linked == 1;
    };
    // A child without its own page takes the page of the node being visited.
    const auto page_of = [&](size_t i) {
      const auto own = node_page(children[i]);
      return own ? own : here.page;
    };

    // TOC and TOCI children with entry text make the table present whether they are linked or not;
    // only the unlinked ones are recorded.
    if (here.type == "TOC") {
      for (size_t i = 0; i < children.size(); ++i) {
        if ((kids[i].type == "TOC" || kids[i].type == "TOCI") && kids[i].entry) {
          present = true;
          if (!linked(i)) {
            raw.push_back({page_of(i), first_n_chars(kids[i].text, kTocTextChars), false});
          }
        }
      }
    }

    // Second pattern: a heading-text child followed by entries. i is advanced by hand, so the next
    // search begins at the stopping child.
    for (size_t i = 0; i < children.size();) {
      if (!kids[i].toc_heading) {
        ++i;
        continue;
      }
      std::vector<TocEntry> entries;
      size_t j = i + 1;
      for (; j < children.size() && !kids[j].stops; ++j) {
        if (kTocBlockTypes.count(kids[j].type) && kids[j].entry) {
          entries.push_back({page_of(j), first_n_chars(kids[j].text, kTocTextChars), linked(j)});
        }
      }
      // A further TOC heading before the stop would collect a part of the same entries.
      i = j;
      // Too few entries: the block is ignored, e.g. "Inhalt", two entry lines, then an H2.
      if (entries.size() < kTocMinHeadingEntries) {
        continue;
      }
      present = true;
      for (TocEntry &entry : entries) {
        if (!entry.linked) {
          raw.push_back(std::move(entry));
        }
      }
    }
    return true;
  });

  // Both patterns can collect the same child, for instance in a TOC element that starts with a
  // heading text, so equal page and text pairs are kept once, in first order.
  std::set<std::pair<std::optional<long long>, std::string>> seen;
  Json findings = Json::array();
  for (const TocEntry &entry : raw) {
    if (!seen.insert({entry.page, entry.text}).second) {
      continue;
    }
    Json f = Json::object();
    f["page"] = page_json(entry.page);
    f["text"] = entry.text;
    findings.push_back(std::move(f));
  }
  if (!findings.empty()) {
    const Json &path_value = json_member(mvp_report, "pdf_path");
    if (path_value.is_string() && !path_value.get_ref<const std::string &>().empty()) {
      const auto links = count_goto_link_annotations(path_value.get<std::string>());
      // With 3 unlinked entries, 2 GoTo annotations clear the list (2*2 >= 3) while 1 does not. A
      // missing or empty pdf_path, or an unreadable file, keeps the findings.
      if (links && *links > 0 && *links * 2 >= static_cast<long long>(findings.size())) {
        findings = Json::array(); // linked through annotations
      }
    }
  }
  // toc_present stays true even when the annotation count has emptied the list.
  result["toc_present"] = present;
  result["toci_without_link"] = std::move(findings);
  return result;
}

} // namespace zelvora::services
