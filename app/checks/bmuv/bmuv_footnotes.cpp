/*
 * Checks footnote tagging on the report's structure tree: paragraphs that look like untagged
 * footnotes, and Note or FENote elements whose body Reference is missing or not close. One walk
 * numbers every node in visit order, records each node's parent number, and collects labelled
 * notes, body references and footnote-like paragraphs. A candidate survives only with a
 * neighbouring marker and when neither heading test fires. The size test reads the page's text
 * runs from the PDF through two shared LRU caches, opened readers and per-page runs, each reader
 * used under its own lock. Each note is then judged by the type of its nearest common ancestor
 * with a reference, found from reference counts over pre-order ranges.
 */
#include "bmuv_footnotes.hpp"

#include "bmuv_support.hpp"
#include "pdf/content.hpp"
#include "pdf/page_identity.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace zelvora::services {

namespace bmuv {
namespace {

// Length of paragraph text kept in a candidate and read by both heading tests.
constexpr size_t kFootnoteSampleChars = 120;
// Note excerpts longer than this are cut to one character less plus an ellipsis.
constexpr size_t kNoteExcerptChars = 90;
// Depth searched below a note for its text and, when the note has none, for a page.
constexpr int kNoteSubtreeLevels = 8;
// Depth searched below each of the two siblings before a note for a Reference.
constexpr int kAdjacentReferenceLevels = 3;
// Runs of this size or smaller do not enter the body-size median.
constexpr double kMinRunSize = 2.0;
// The median needs at least this many sizes, and must itself reach kMinBodySize, or the size test
// answers false.
constexpr size_t kMinBodySizes = 5;
constexpr double kMinBodySize = 5.0;
// The first word of at least this many letters is the one looked up in the PDF runs.
constexpr size_t kHeadingWordLetters = 5;

const std::set<std::string> kNoteTypes = {"Note", "FENote"};

// Nearest common ancestors that keep a note close to its reference.
const std::set<std::string> kCloseAncestorTypes = {
    "H",  "P",  "H1", "H2",   "H3",    "H4",     "H5",      "H6",
    "LI", "TD", "TH", "Note", "LBody", "FENote", "Caption", "BlockQuote"};
// Sections in which a note is close only when a reference stands right beside it.
const std::set<std::string> kSectionAncestorTypes = {"Art", "Div", "Sect", "Aside"};
// Parents that hold a note in running text (then "no reference at all" says enough).
const std::set<std::string> kTextParentTypes = {
    "H",  "P",  "H1",  "H2",  "H3",   "H4",    "H5",    "H6",      "LI",
    "TD", "TH", "Art", "Div", "Sect", "Aside", "LBody", "Caption", "BlockQuote"};

// --- text runs of a page, for the heading test ----------------------------------------------

struct FootnoteRun {
  std::string text;
  // Font size of the run as the content reader reports it.
  double size = 0;
};

// An open reader (or the note that the file cannot be opened), used under its own lock.
struct FootnoteReader {
  // Null when the file could not be opened; the holder is returned all the same, and
  // footnote_runs_of then gives no runs.
  std::unique_ptr<pdf::ContentReader> reader;
  // Serialises use of one reader among callers that share it from the cache; mutable so a const
  // holder can still be locked.
  mutable std::mutex use;
};

// Never destroyed: the PDF library's statics may be gone at exit.
LruCache<FileKey, FootnoteReader> &footnote_readers() {
  static auto *cache = new LruCache<FileKey, FootnoteReader>(FOOTNOTE_READERS);
  return *cache;
}

// Text runs per file and page, at most FOOTNOTE_RUN_PAGES entries.
LruCache<std::pair<FileKey, int>, std::vector<FootnoteRun>> &footnote_page_runs() {
  static auto *cache =
      new LruCache<std::pair<FileKey, int>, std::vector<FootnoteRun>>(FOOTNOTE_RUN_PAGES);
  return *cache;
}

// The text runs of a page with their effective size; empty when the file or page cannot be
// read.
std::shared_ptr<const std::vector<FootnoteRun>> footnote_runs_of(const std::string &pdf_path,
                                                                 int page) {
  // The loader runs only for a (file, page) key not held; every failure inside it returns an empty
  // list as that page's runs.
  const FileKey file = FileKey::of(pdf_path);
  return footnote_page_runs().get_or_load({file, page}, [&] {
    auto runs = std::make_shared<std::vector<FootnoteRun>>();
    const int objnum = pdf::model_page_objnum(pdf_path, page); // the shared document's lock
    const auto shared = footnote_readers().get_or_load(file, [&] {
      auto opened = std::make_shared<FootnoteReader>();
      opened->reader = pdf::ContentReader::open(file.path);
      return opened;
    });
    // Either no reader or no object number for the page ends with no runs.
    if (!shared->reader || objnum <= 0) {
      return runs;
    }
    std::lock_guard lock(shared->use);
    // The page number is carried through its object number into the reader's own numbering; zero
    // or below means no match.
    const int content_page = pdf::content_page_for_objnum(*shared->reader, objnum, page);
    if (content_page <= 0) {
      return runs;
    }
    const pdf::PageContent content = shared->reader->read_page(content_page);
    if (!content.ok) {
      return runs;
    }
    // Only text events are kept, each with its text and font size.
    for (const pdf::ContentEvent &e : content.events) {
      if (e.type == pdf::ContentEvent::Type::text) {
        runs->push_back({e.text, e.font_size});
      }
    }
    return runs;
  });
}

bool footnote_heading_letter(char32_t c) { return is_basic_german_letter(c) || c == U'ß'; }

// True when the PDF shows the candidate's first long word larger than the page's body text.
// Anything unreadable answers false: it never excludes a candidate.
bool set_as_heading(const std::string &pdf_path, long long page, const std::string &sample) {
  // No path, or a page outside 1..1000000, answers false before the page is narrowed to int.
  if (pdf_path.empty() || page < 1 || page > 1000000) {
    return false;
  }
  const std::u32string text = to_u32(sample);
  std::u32string word;
  // Finds the first run of at least five heading letters: in "3 Siehe Anhang" the digit and space
  // are stepped over one character at a time, then "Siehe" is taken. A shorter run is skipped as a
  // whole.
  for (size_t i = 0; i < text.size() && word.empty();) {
    size_t end = i;
    while (end < text.size() && footnote_heading_letter(text[end])) {
      ++end;
    }
    if (end - i >= kHeadingWordLetters) {
      word = text.substr(i, end - i);
    }
    i = end == i ? i + 1 : end;
  }
  if (word.empty()) {
    return false;
  }
  // A reader that throws is treated like an unreadable page.
  std::shared_ptr<const std::vector<FootnoteRun>> runs;
  try {
    runs = footnote_runs_of(pdf_path, static_cast<int>(page));
  } catch (const std::exception &) {
    return false;
  }
  // The body size is the median of all runs larger than 2: sizes 10, 10, 10, 12, 14 give 10, so
  // the word's run must exceed 1.3 × 10 = 13.
  std::vector<double> sizes;
  for (const FootnoteRun &run : *runs) {
    if (run.size > kMinRunSize) {
      sizes.push_back(run.size);
    }
  }
  if (sizes.size() < kMinBodySizes) {
    return false;
  }
  std::sort(sizes.begin(), sizes.end());
  const size_t mid = sizes.size() / 2;
  const double body = sizes.size() % 2 ? sizes[mid] : (sizes[mid - 1] + sizes[mid]) / 2;
  if (body < kMinBodySize) {
    return false;
  }
  const std::string needle = to_utf8(word);
  // Only the first run containing the word decides; a word split across runs is never found and
  // answers false.
  for (const FootnoteRun &run : *runs) {
    if (run.text.find(needle) != std::string::npos) {
      return run.size > FOOTNOTE_HEADING_SIZE_RATIO * body;
    }
  }
  return false;
}

// Upper-case text after the leading number ("2 EINLEITUNG UND ZIEL").
bool upper_case_heading(const std::string &sample) {
  // Skips a leading number with one '.' or ')' after it, then needs at least six letters of which
  // 80 percent are upper case: "2 EINLEITUNG UND ZIEL" has 17 letters, all upper, and passes; "3
  // Siehe Anhang" has 2 of 11 and fails.
  const std::u32string text = to_u32(sample);
  size_t p = skip_space(text, 0);
  const size_t number_end = digits_end(text, p);
  if (number_end > p) {
    p = number_end;
    if (p < text.size() && (text[p] == U'.' || text[p] == U')')) {
      ++p;
    }
  }
  size_t letters = 0;
  size_t upper = 0;
  for (size_t i = p; i < text.size(); ++i) {
    if (is_letter(text[i])) {
      ++letters;
      upper += is_upper(text[i]) ? 1 : 0;
    }
  }
  return letters >= 6 && static_cast<double>(upper) >= 0.8 * static_cast<double>(letters);
}

// --- the walk -------------------------------------------------------------------------------

struct FootnoteCandidate {
  // page may be unknown; marker lies in 0..99, the range footnote_marker can give.
  std::optional<long long> page;
  std::string sample;
  long long marker = 0;
};

// A paragraph that begins like a footnote: a marker (1 or 2 digits, or a superscript ¹..⁹),
// white space and three letters. The marker's number, or nothing.
std::optional<long long> footnote_marker(const std::string &text) {
  // Either one superscript digit from 1 to 9 or one or two decimal digits, then required white
  // space and three basic German letters: "12 Vgl. Anhang" gives 12 and "¹ Siehe" gives 1, while
  // "123 Text", "3Siehe" and "3 ab" give nothing.
  const std::u32string t = to_u32(text);
  const size_t p = skip_space(t, 0);
  if (p >= t.size()) {
    return std::nullopt;
  }
  std::optional<long long> number;
  size_t q = p;
  if (const int sup = superscript_digit(t[p]); sup >= 1) {
    number = sup;
    q = p + 1;
  } else {
    q = digits_end(t, p);
    if (q - p < 1 || q - p > 2) {
      return std::nullopt;
    }
    number = digits_value(t, p, q);
  }
  const size_t letters = skip_space(t, q);
  if (letters == q || letters + 3 > t.size()) {
    return std::nullopt;
  }
  for (size_t i = letters; i < letters + 3; ++i) {
    if (!is_basic_german_letter(t[i])) {
      return std::nullopt;
    }
  }
  return number;
}

// The number of a note's Lbl: a leading run of decimal or of superscript digits.
std::optional<long long> label_number(const std::string &label) {
  // Decimal digits win; otherwise up to nine superscript digits, zero included, are read as one
  // number, "²³" giving 23.
  const std::u32string t = to_u32(label);
  const size_t p = skip_space(t, 0);
  if (const size_t end = digits_end(t, p); end > p) {
    return digits_value(t, p, end);
  }
  long long value = 0;
  size_t digits = 0;
  for (size_t i = p; i < t.size() && superscript_digit(t[i]) >= 0 && digits < 9; ++i, ++digits) {
    value = value * 10 + superscript_digit(t[i]);
  }
  return digits > 0 ? std::optional<long long>(value) : std::nullopt;
}

// Depth-first search in document order, the node itself first and children pushed in reverse,
// returning the first page found at most max_levels below `node`.
std::optional<long long> first_page_below(const Json &node, int max_levels) {
  std::vector<std::pair<const Json *, int>> stack{{&node, 0}};
  while (!stack.empty()) {
    const auto [current, level] = stack.back();
    stack.pop_back();
    if (const auto page = node_page(*current)) {
      return page;
    }
    if (level >= max_levels) {
      continue;
    }
    const Json &children = node_children(*current);
    for (size_t i = children.size(); i-- > 0;) {
      stack.push_back({&children[i], level + 1});
    }
  }
  return std::nullopt;
}

// Searches `node` and its descendants down to max_levels for a node of type Reference; the
// visiting order does not change the answer.
bool has_reference_within(const Json &node, int max_levels) {
  std::vector<std::pair<const Json *, int>> stack{{&node, 0}};
  while (!stack.empty()) {
    const auto [current, level] = stack.back();
    stack.pop_back();
    if (node_type(*current) == "Reference") {
      return true;
    }
    if (level >= max_levels) {
      continue;
    }
    for (const Json &child : node_children(*current)) {
      stack.push_back({&child, level + 1});
    }
  }
  return false;
}

// A visited node: its parent (by visit number) and type.
struct FootnoteTreeNode {
  // -1 for the tree's root.
  int parent = -1;
  std::string type;
};

// id is the visit number in `nodes`; node and parent point into the report, and index is the
// note's position among its parent's children.
struct FootnoteNote {
  int id = 0;
  const Json *node = nullptr;
  const Json *parent = nullptr;
  size_t index = 0;
  std::optional<long long> page;
  std::optional<long long> marker;
};

// Joins the subtree's texts with single spaces and collapses white space; past 90 characters it
// keeps 89, trims trailing space and appends an ellipsis. Empty when the subtree holds no text.
std::string note_excerpt(const Json &note) {
  std::string joined;
  for (const std::string &text : subtree_texts(note, kNoteSubtreeLevels)) {
    joined += joined.empty() ? "" : " ";
    joined += text;
  }
  std::string excerpt = collapse_space(joined);
  if (utf8_length(excerpt) <= kNoteExcerptChars) {
    return excerpt;
  }
  std::u32string cut = to_u32(first_n_chars(excerpt, kNoteExcerptChars - 1));
  while (!cut.empty() && is_space(cut.back())) {
    cut.pop_back();
  }
  return to_utf8(cut) + "…";
}

// True when a Reference stands beside the note: one of its siblings, or within three levels of
// one of the two siblings before it.
bool reference_beside(const FootnoteNote &note) {
  // A note at the root has no siblings to look at.
  if (!note.parent) {
    return false;
  }
  const Json &siblings = node_children(*note.parent);
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (i != note.index && node_type(siblings[i]) == "Reference") {
      return true;
    }
  }
  // At most two siblings back, and never before the first child.
  for (size_t back = 1; back <= 2 && back <= note.index; ++back) {
    if (has_reference_within(siblings[note.index - back], kAdjacentReferenceLevels)) {
      return true;
    }
  }
  return false;
}

} // namespace
} // namespace bmuv

Json detect_footnote_structure_issues(const Json &mvp_report) {
  using namespace bmuv;
  Json findings = Json::array();
  const Json *tree = report_tree(mvp_report);
  if (!tree) {
    return findings;
  }
  // A missing or non-string pdf_path leaves the path empty, which makes the size test answer
  // false.
  const Json &path_value = json_member(mvp_report, "pdf_path");
  const std::string pdf_path = path_value.is_string() ? path_value.get<std::string>() : "";

  std::vector<FootnoteTreeNode> nodes;
  std::vector<int> path_ids;
  std::vector<FootnoteNote> notes;
  std::vector<int> references;
  std::vector<FootnoteCandidate> candidates;
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    // Cutting path_ids to the depth of the parent leaves the visit numbers of this node's
    // ancestors, so its last entry is the parent's, path running from the root to here.
    path_ids.resize(path.size() - 1);
    const int id = static_cast<int>(nodes.size());
    nodes.push_back({path_ids.empty() ? -1 : path_ids.back(), here.type});
    path_ids.push_back(id);
    // Tests the strict ancestors only, not the node itself.
    const auto ancestor_in = [&](const std::set<std::string> &types) {
      for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (types.count(path[i].type)) {
          return true;
        }
      }
      return false;
    };

    if (kNoteTypes.count(here.type)) {
      // Only notes with a Lbl child are recorded, with the first Lbl's number; a note without one
      // gets no finding.
      for (const Json &child : node_children(*here.node)) {
        if (node_type(child) == "Lbl") {
          FootnoteNote note;
          note.id = id;
          note.node = here.node;
          note.parent = path.size() > 1 ? path[path.size() - 2].node : nullptr;
          note.index = here.index;
          // A note without its own page takes the first page found below it.
          note.page = here.page ? here.page : first_page_below(*here.node, kNoteSubtreeLevels);
          note.marker = label_number(node_text(child));
          notes.push_back(note);
          break;
        }
      }
    } else if (here.type == "Reference") {
      // References inside notes, tables of contents or indexes are not body references. Visit
      // numbers only grow, so `references` stays sorted for the lower_bound searches below.
      static const std::set<std::string> outside_body = {"Note", "FENote", "TOC", "TOCI", "Index"};
      if (!ancestor_in(outside_body)) {
        references.push_back(id);
      }
    } else if (here.type == "P") {
      static const std::set<std::string> not_footnote = {"Note", "FENote", "L", "LI"};
      if (!ancestor_in(not_footnote)) {
        const std::string text = text_or_child_texts(*here.node);
        const size_t length = utf8_length(text);
        if (length > 0 && length <= MAX_FOOTNOTE_TEXT_LEN) {
          const auto marker = footnote_marker(text);
          // A paragraph whose leading number equals its page number is not a candidate: "12
          // Einleitung" on page 12 is skipped.
          if (marker && (!here.page || *marker != *here.page)) {
            candidates.push_back({here.page, first_n_chars(text, kFootnoteSampleChars), *marker});
          }
        }
      }
    }
    return true;
  });

  // Markers are 0..99: a candidate is kept when another one is numbered 1 or 2 away.
  std::array<int, 100> marker_count{};
  for (const FootnoteCandidate &c : candidates) {
    ++marker_count[static_cast<size_t>(c.marker)];
  }
  const auto counted = [&](long long marker) {
    return marker > 0 && marker < 100 && marker_count[static_cast<size_t>(marker)] > 0;
  };
  for (const FootnoteCandidate &c : candidates) {
    // Needs another candidate numbered 1 or 2 away; equal numbers do not count and marker 0 never
    // counts, so a lone "4 Text" or two "3 ..." paragraphs give nothing, while markers 1 and 3
    // keep each other.
    const bool neighbour = c.marker > 0 && (counted(c.marker - 2) || counted(c.marker - 1) ||
                                            counted(c.marker + 1) || counted(c.marker + 2));
    // The PDF size test runs only when the upper-case test fails and the page is known.
    if (!neighbour || upper_case_heading(c.sample) ||
        (c.page && set_as_heading(pdf_path, *c.page, c.sample))) {
      continue;
    }
    Json f = Json::object();
    f["kind"] = "footnote_without_note_tag";
    f["page"] = page_json(c.page);
    f["sample_text"] = c.sample;
    findings.push_back(std::move(f));
  }

  // Nodes are numbered in pre-order, so a subtree is a range of numbers: [id, subtree_end).
  std::vector<int> subtree_end(nodes.size());
  // Going from the highest number down finishes every child before its parent, children being
  // numbered after parents: root 0 with children 1 (holding 2) and 3 gives ends 4, 3, 3, 4.
  for (size_t id = nodes.size(); id-- > 0;) {
    subtree_end[id] = std::max(subtree_end[id], static_cast<int>(id) + 1);
    if (const int parent = nodes[id].parent; parent >= 0) {
      subtree_end[static_cast<size_t>(parent)] =
          std::max(subtree_end[static_cast<size_t>(parent)], subtree_end[id]);
    }
  }
  const auto references_below = [&](int id) { // body references in the subtree of `id`
    const auto first = std::lower_bound(references.begin(), references.end(), id);
    const auto last =
        std::lower_bound(first, references.end(), subtree_end[static_cast<size_t>(id)]);
    return last - first;
  };
  for (const FootnoteNote &note : notes) {
    // Walking up from the note, the references first met in an ancestor's subtree are those
    // whose nearest common ancestor with the note is that ancestor.
    bool close = false;
    std::optional<bool> beside; // computed once, when a section is a common ancestor
    // Walks from the note up to the root. An ancestor whose subtree holds more body references
    // than the child just below it is the nearest common ancestor of the note with those added
    // references.
    for (int below = note.id, at = nodes[static_cast<size_t>(note.id)].parent; at >= 0 && !close;
         below = at, at = nodes[static_cast<size_t>(at)].parent) {
      // No reference joins at this level, so it says nothing about closeness.
      if (references_below(at) == references_below(below)) {
        continue;
      }
      const std::string &common = nodes[static_cast<size_t>(at)].type;
      // A close type ends the walk; a section type counts as close only with a Reference beside
      // the note; any other common ancestor leaves close false and the walk goes on up.
      if (kCloseAncestorTypes.count(common)) {
        close = true;
      } else if (kSectionAncestorTypes.count(common)) {
        if (!beside) {
          beside = reference_beside(note);
        }
        close = *beside;
      }
    }
    const int parent = nodes[static_cast<size_t>(note.id)].parent;
    const std::string parent_type = parent >= 0 ? nodes[static_cast<size_t>(parent)].type : "";
    const std::string excerpt = note_excerpt(*note.node);
    // The sample text is "Fußnote 3: " plus the excerpt, or plus the fixed fallback when the
    // note's subtree has no text.
    std::string display = note.marker ? "Fußnote " + std::to_string(*note.marker) + ": " : "";
    display += excerpt.empty() ? "(Fußnotentext nur MCID, nicht auflösbar)" : excerpt;
    const auto finding = [&](const char *kind) {
      Json f = Json::object();
      f["kind"] = kind;
      f["page"] = page_json(note.page);
      f["marker_num"] = json_or_null(note.marker);
      // A note at the root has no parent type and reports null.
      f["parent_type"] = parent_type.empty() ? Json(nullptr) : Json(parent_type);
      f["text"] = excerpt.empty() ? Json(nullptr) : Json(excerpt);
      f["sample_text"] = display;
      return f;
    };
    // With no body reference at all every labelled note is reported; a note whose parent is not a
    // running-text type, or that has no parent, is reported as far as well. With references
    // present, only notes not found close are reported.
    if (references.empty()) {
      findings.push_back(finding("note_without_any_reference"));
      if (!kTextParentTypes.count(parent_type)) {
        findings.push_back(finding("reference_far_from_note"));
      }
    } else if (!close) {
      findings.push_back(finding("reference_far_from_note"));
    }
  }
  return findings;
}

} // namespace zelvora::services
