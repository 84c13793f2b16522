/*
 * Turns the text runs of a page into the short texts shown beside a finding: per-font samples, the
 * readable text around a font's first unreadable run, the head and tail of a page, and labels for
 * annotations. Every text query goes through runs_of. It reads a page's text events once with the
 * content reader, matched to the object model's page by object number, and memoises them per (file
 * key, page) in an LRU cache. Run text is cleaned to printable characters with collapsed white
 * space and judged by is_readable_text. Long texts are cut at word boundaries and marked with an
 * ellipsis. Annotation labels come from the object model via with_document, or from the runs
 * inside an annotation's rectangle.
 */
#include "page_text_resolver.hpp"

#include "content.hpp"
#include "document_cache.hpp"
#include "page_identity.hpp"
#include "text_decode.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"
#include "util/scan.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <unicode/uchar.h>

namespace zelvora::pdf {

namespace {

// One text event of the content reader: its font name ("?" when the reader gives none), its raw
// text and its origin.
struct Run {
  std::string font;
  std::string text;
  double x, y; // origin in page space
};

// Capacity of the run memo in entries, each entry being one page of one file.
constexpr size_t kRunMemoPages = 1024;

// A function-local static, built on first use and shared by every caller in the process.
LruCache<std::pair<FileKey, int>, std::vector<Run>> &run_memo() {
  static LruCache<std::pair<FileKey, int>, std::vector<Run>> cache(kRunMemoPages);
  return cache;
}

std::vector<Run> runs_of(const std::string &path, int page) {
  // The object number is fetched before get_or_load, outside the loader. The two-step form of
  // page_identity serves callers that must not hold their own lock while the shared document is
  // consulted.
  const int objnum = model_page_objnum(path, page);
  // A file the reader cannot open, or a page it cannot match, is memoised as an empty run list.
  return *run_memo().get_or_load({FileKey::of(path), page}, [&] {
    auto runs = std::make_shared<std::vector<Run>>();
    auto reader = ContentReader::open(path);
    const int content_page = reader ? content_page_for_objnum(*reader, objnum, page) : 0;
    if (content_page > 0) {
      const PageContent content = reader->read_page(content_page);
      for (const ContentEvent &e : content.events) {
        // Only text events become runs; every other event type is skipped.
        if (e.type == ContentEvent::Type::text) {
          std::string font = content.font_name(e);
          runs->push_back({font.empty() ? "?" : font, e.text, e.x, e.y});
        }
      }
    }
    return runs;
  });
}

// Space and any Unicode white space always count as printable. Otherwise control, format,
// surrogate, private-use and unassigned code points are rejected, along with the separator
// categories. So a tab (a control character that is white space) is kept, while a zero-width
// joiner (a format character) is dropped.
bool printable(char32_t c) {
  if (c == U' ') {
    return true;
  }
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return !(t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_SURROGATE ||
           t == U_PRIVATE_USE_CHAR || t == U_UNASSIGNED || t == U_SPACE_SEPARATOR ||
           t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR) ||
         u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Non-printable characters removed, white space collapsed.
std::string clean_run(std::string_view text) {
  std::u32string kept;
  for (const char32_t c : utf8_to_u32(text)) {
    if (printable(c)) {
      kept.push_back(c);
    }
  }
  return collapse_whitespace(u32_to_utf8(kept));
}

// Strips one leading slash, so "/F1" and "F1" give the same key.
std::string font_key(std::string name) {
  if (!name.empty() && name.front() == '/') {
    name.erase(0, 1);
  }
  return name;
}

// Exact, case-insensitive, or the same name after a subset prefix ("ABCDEF+Arial-Bold").
bool font_matches(const std::string &page_font, const std::string &target) {
  const std::string t = ascii_lower(font_key(target));
  const std::string f = ascii_lower(page_font);
  if (f == t) {
    return true;
  }
  // Only the target's subset prefix is dropped, and the page font must end with what remains.
  // Target "ABCDEF+Arial-Bold" matches page font "arial-bold" and also "xyz+arial-bold". A target
  // without '+' matches any page font ending in it, so "bold" matches "Arial-Bold".
  const size_t plus = t.find('+');
  const std::string base = plus == std::string::npos ? t : t.substr(plus + 1);
  return !base.empty() && f.size() >= base.size() &&
         f.compare(f.size() - base.size(), base.size(), base) == 0;
}

// Takes the first max_chars characters. Only when the text was longer does it drop everything from
// the last space of that cut on, so no word is split. A cut with no space, or whose only space is
// at byte 0, is kept whole. For example, "alpha beta gamma" at 12 becomes "alpha beta g" and then
// "alpha beta".
std::string cut_to_last_blank(const std::string &text, size_t max_chars) {
  std::string cut = first_n_chars(text, max_chars);
  if (utf8_length(text) > max_chars) {
    const size_t blank = cut.rfind(' ');
    if (blank != std::string::npos && blank > 0) {
      cut.erase(blank);
    }
  }
  return cut;
}

// Takes the last max_chars characters and drops everything up to and including the first space, so
// the tail starts on a word. Unlike cut_to_last_blank, it trims even when the text was short
// enough. For example, "alpha beta gamma" at 8 becomes "ta gamma" and then "gamma".
std::string tail_from_first_blank(const std::string &text, size_t max_chars) {
  std::string tail = last_n_chars(text, max_chars);
  const size_t blank = tail.find(' ');
  if (blank != std::string::npos && blank + 1 < tail.size()) {
    tail.erase(0, blank + 1);
  }
  return tail;
}

// Trims ASCII white space first. The length is counted in UTF-8 characters, not bytes, and the
// mark is appended only when something was cut.
std::string cut_with_ellipsis(std::string text, size_t max_chars, const char *mark) {
  text = std::string(trim_ascii(text));
  if (utf8_length(text) <= max_chars) {
    return text;
  }
  return first_n_chars(text, max_chars) + mark;
}

} // namespace

// Letters are counted among the printable characters only. So "ab1" fails (two letters), while
// "a.b.c" passes.
bool is_readable_text(std::string_view text) {
  size_t kept = 0, letters = 0;
  for (const char32_t c : utf8_to_u32(text)) {
    if (!printable(c)) {
      continue;
    }
    ++kept;
    letters += u_isalpha(static_cast<UChar32>(c)) ? 1 : 0;
  }
  return kept >= 3 && letters >= 3;
}

std::vector<std::pair<std::string, std::string>> page_runs(const std::string &pdf_path,
                                                           int page_1based) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Run &run : runs_of(pdf_path, page_1based)) {
    out.emplace_back(run.font, run.text);
  }
  return out;
}

// All trimmed, non-empty runs of one font are joined with single spaces in drawing order. The
// joined text is then cleaned and kept only when readable. Longer text is cut to SAMPLE_MAX_CHARS
// at a word boundary and ends with " …". Keys are the font names as the reader gives them.
std::map<std::string, std::string> page_font_samples(const std::string &pdf_path, int page_1based) {
  std::map<std::string, std::string> joined;
  std::vector<std::string> order;
  for (const Run &run : runs_of(pdf_path, page_1based)) {
    const std::string text(trim_ascii(run.text));
    if (text.empty()) {
      continue;
    }
    // fresh is false when the font already has text; the new run is then appended after a space.
    auto [it, fresh] = joined.emplace(run.font, text);
    if (!fresh) {
      it->second += " " + text;
    }
  }
  std::map<std::string, std::string> samples;
  for (auto &[font, text] : joined) {
    // Readability is judged on the whole joined text, so a font whose runs are each too short can
    // still yield a sample.
    std::string clean(trim_ascii(clean_run(text)));
    if (!is_readable_text(clean)) {
      continue;
    }
    if (utf8_length(clean) > SAMPLE_MAX_CHARS) {
      clean = cut_to_last_blank(clean, SAMPLE_MAX_CHARS) + " …";
    }
    samples.emplace(font, clean);
  }
  return samples;
}

// An exact key, after dropping a leading slash, wins. Otherwise the first font in the map's sorted
// order that font_matches accepts is used.
std::optional<std::string> find_font_sample(const std::string &pdf_path, int page_1based,
                                            const std::string &font_name) {
  const auto samples = page_font_samples(pdf_path, page_1based);
  const std::string target = font_key(font_name);
  if (const auto it = samples.find(target); it != samples.end()) {
    return it->second;
  }
  for (const auto &[font, sample] : samples) {
    if (font_matches(font, target)) {
      return sample;
    }
  }
  return std::nullopt;
}

// Finds the first run of the font whose raw text is not readable. It then gathers up to
// CONTEXT_RUN_LIMIT readable, cleaned runs on each side, skipping unreadable ones. The result has
// the shape "… end of before  [Schrift F3]  start of after …", with the font named as passed in.
std::optional<std::string> find_font_context(const std::string &pdf_path, int page_1based,
                                             const std::string &font_name) {
  const std::vector<Run> runs = runs_of(pdf_path, page_1based);
  // runs.size() serves as the "no such run" marker.
  size_t hit = runs.size();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (font_matches(runs[i].font, font_name) && !is_readable_text(runs[i].text)) {
      hit = i;
      break;
    }
  }
  if (hit == runs.size()) {
    return std::nullopt;
  }
  std::vector<std::string> before, after;
  // Walks backwards from the hit and inserts at the front, so the runs before the hit stay in
  // drawing order.
  for (size_t i = hit; i > 0 && before.size() < CONTEXT_RUN_LIMIT; --i) {
    const std::string clean(trim_ascii(clean_run(runs[i - 1].text)));
    if (is_readable_text(clean)) {
      before.insert(before.begin(), clean);
    }
  }
  for (size_t i = hit + 1; i < runs.size() && after.size() < CONTEXT_RUN_LIMIT; ++i) {
    const std::string clean(trim_ascii(clean_run(runs[i].text)));
    if (is_readable_text(clean)) {
      after.push_back(clean);
    }
  }
  // Without readable neighbours there is nothing to show around the marker, so the font alone
  // gives no result.
  if (before.empty() && after.empty()) {
    return std::nullopt;
  }
  const auto join = [](const std::vector<std::string> &parts) {
    std::string out;
    for (const auto &p : parts) {
      out += (out.empty() ? "" : " ") + p;
    }
    return out;
  };
  std::string result;
  if (!before.empty()) {
    std::string b = join(before);
    // Long text before the marker keeps its end, where it meets the marker; long text after it
    // keeps its start.
    if (utf8_length(b) > CONTEXT_MAX_CHARS) {
      b = "… " + tail_from_first_blank(b, CONTEXT_MAX_CHARS);
    }
    result = b + "  ";
  }
  result += "[Schrift " + font_name + "]";
  if (!after.empty()) {
    std::string a = join(after);
    if (utf8_length(a) > CONTEXT_MAX_CHARS) {
      a = cut_to_last_blank(a, CONTEXT_MAX_CHARS) + " …";
    }
    result += "  " + a;
  }
  return result;
}

// Joins every readable, cleaned run of the page. Up to SAMPLE_MAX_CHARS characters the whole text
// is returned. Longer pages give a head and a tail, each gathered from whole runs and then cut at
// a word boundary.
std::optional<std::string> find_any_page_text(const std::string &pdf_path, int page_1based) {
  std::vector<std::string> parts;
  for (const Run &run : runs_of(pdf_path, page_1based)) {
    std::string clean(trim_ascii(clean_run(run.text)));
    if (is_readable_text(clean)) {
      parts.push_back(std::move(clean));
    }
  }
  if (parts.empty()) {
    return std::nullopt;
  }
  std::string all;
  for (const auto &p : parts) {
    all += (all.empty() ? "" : " ") + p;
  }
  if (utf8_length(all) <= SAMPLE_MAX_CHARS) {
    return all;
  }
  const auto gather = [&](bool from_start) {
    std::vector<std::string> picked;
    size_t length = 0;
    // Runs are added until at least CONTEXT_MAX_CHARS characters are reached, counting one
    // separator per run. The last run may overshoot, and the cut below trims it back.
    for (size_t k = 0; k < parts.size() && length < CONTEXT_MAX_CHARS; ++k) {
      const std::string &p = from_start ? parts[k] : parts[parts.size() - 1 - k];
      picked.push_back(p);
      length += utf8_length(p) + 1;
    }
    if (!from_start) {
      std::reverse(picked.begin(), picked.end());
    }
    std::string text;
    for (const auto &p : picked) {
      text += (text.empty() ? "" : " ") + p;
    }
    return text;
  };
  std::string head = gather(true);
  head =
      (utf8_length(head) > CONTEXT_MAX_CHARS ? cut_to_last_blank(head, CONTEXT_MAX_CHARS) : head) +
      " …";
  std::string tail = gather(false);
  tail =
      "… " + (utf8_length(tail) > CONTEXT_MAX_CHARS ? tail_from_first_blank(tail, CONTEXT_MAX_CHARS)
                                                    : tail);
  if (head == tail) {
    return head;
  }
  return head + "  …  " + tail;
}

std::optional<int> parse_annots_index(std::string_view hint) {
  // The first "annots[N]" with N of one to nine digits.
  static constexpr std::string_view word = "annots";
  // Each occurrence of the word is tried in turn, so "annotsX/annots[4]" still gives 4; an
  // occurrence without a valid bracketed index is passed over.
  for (size_t at = hint.find(word); at != std::string_view::npos; at = hint.find(word, at + 1)) {
    if (const auto index = bracket_index_at(hint, at + word.size())) {
      return index;
    }
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> text_in_rect(const std::string &path, int page, const Object &rect) {
  if (rect.size() < 4) {
    return std::nullopt;
  }
  double r[4];
  // Any corner that is not a number gives no result.
  for (size_t i = 0; i < 4; ++i) {
    const auto v = rect.at(i).as_number();
    if (!v) {
      return std::nullopt;
    }
    r[i] = *v;
  }
  const double x0 = std::min(r[0], r[2]) - 1.5, x1 = std::max(r[0], r[2]) + 1.5;
  const double y0 = std::min(r[1], r[3]) - 3.0, y1 = std::max(r[1], r[3]) + 3.0;
  const double mid = (x0 + x1) / 2;
  std::string direct;
  std::optional<std::pair<double, std::string>> nearest;
  for (const Run &run : runs_of(path, page)) {
    const std::string text(trim_ascii(run.text));
    if (text.empty()) {
      continue;
    }
    const bool in_y = run.y >= y0 && run.y <= y1;
    if (in_y && run.x >= x0 && run.x <= x1) {
      direct += (direct.empty() ? "" : " ") + text;
    } else if (in_y) {
      const double d = std::abs(run.x - mid);
      // The strict comparison keeps the earliest run when two are equally near.
      if (!nearest || d < nearest->first) {
        nearest = std::make_pair(d, text);
      }
    }
  }
  if (!direct.empty()) {
    return cut_with_ellipsis(direct, 60, "…");
  }
  if (nearest) {
    return cut_with_ellipsis(nearest->second, 60, "…");
  }
  return std::nullopt;
}

// A named destination (a name or a string) is looked up first in the catalog's /Names /Dests name
// tree, accepting a key with or without a leading slash, and then in the catalog's /Dests
// dictionary. A dictionary value contributes its /D entry. An array whose first element is a page
// the model knows gives "Sprung auf Seite N". A name that cannot be found is shown itself, cut to
// 40 characters.
std::optional<std::string> destination_text(const Document &doc, const Object &dest) {
  Object target = dest;
  if (auto name = dest.name_or_string()) {
    // String keys are decoded from PDF text bytes before comparison; name keys are used as given.
    std::string key = dest.is_string() ? decode_pdf_bytes(*name) : *name;
    Object found;
    const Object names = doc.catalog().get("Names").get("Dests");
    for_each_name_tree_entry(names, [&](const std::string &k, const Object &value) {
      if (k == key || (!k.empty() && k.front() == '/' && k.substr(1) == key)) {
        found = value;
        return false;
      }
      return true;
    });
    if (found.is_null()) {
      found = doc.catalog().get("Dests").get(key);
    }
    if (found.is_null()) {
      return "Interner Sprung → " + cut_with_ellipsis(key, 40, "…");
    }
    target = found.is_dict() ? found.get("D") : found;
  }
  if (target.is_array() && target.size() > 0) {
    if (auto page = doc.page_number(target.at(0))) {
      return "Sprung auf Seite " + std::to_string(*page);
    }
  }
  return std::nullopt;
}

} // namespace

// Tries its sources in order. For a widget, it checks /TU and then /T, each searched up the
// /Parent chain. Next comes the page text in the /Rect, then a label for the /A action, and
// finally a generic label when /Dest is present. The first source that yields text ends the
// search, and no match gives nothing.
std::optional<std::string> resolve_annotation_text(const std::string &pdf_path, int page_1based,
                                                   int annotation_index) {
  if (pdf_path.empty() || page_1based < 1 || annotation_index < 0) {
    return std::nullopt;
  }
  std::optional<std::string> result;
  with_document(pdf_path, [&](const Document &doc) {
    const Object annots = doc.page(page_1based).get("Annots");
    // An index at or past the end of /Annots gives no result.
    if (static_cast<size_t>(annotation_index) >= annots.size()) {
      return;
    }
    const Object annot = annots.at(static_cast<size_t>(annotation_index));
    if (!annot.is_dict()) {
      return;
    }
    if (annot.get("Subtype").name() == "Widget") {
      // A widget that is a kid of its field carries no name itself: the field (its /Parent)
      // does.
      for (const char *key : {"TU", "T"}) {
        // For each key, the annotation and at most six ancestors are checked, which also ends a
        // /Parent cycle. /TU is searched up the whole chain before /T is tried.
        Object holder = annot;
        for (int level = 0; level <= 6 && holder.is_dict();
             ++level, holder = holder.get("Parent")) {
          if (auto text = value_to_text(holder.get(key)); text && !text->empty()) {
            // A field name is cut to 60 characters without an ellipsis.
            result = first_n_chars(*text, 60);
            return;
          }
        }
      }
    }
    if (annot.has("Rect")) {
      if (auto text = text_in_rect(pdf_path, page_1based, annot.get("Rect"))) {
        result = text;
        return;
      }
    }
    const Object action = annot.get("A");
    if (action.is_dict()) {
      const std::string type = action.get("S").name();
      if (type == "URI") {
        result = cut_with_ellipsis(sanitize_utf8(action.get("URI").bytes()), 60, "…");
      } else if (type == "GoTo") {
        const auto text = destination_text(doc, action.get("D"));
        result = text ? *text : "Interner Sprung im Dokument";
      } else if (type == "GoToR") {
        result = "Sprung in andere PDF";
      } else {
        // Any other action is named by its /S value, e.g. "Aktion JavaScript".
        result = "Aktion " + type;
      }
      // Every action dictionary ends the search here, so /Dest is consulted only for annotations
      // without /A.
      return;
    }
    if (annot.has("Dest")) {
      result = "Interner Sprung im Dokument";
    }
  });
  return result;
}

} // namespace zelvora::pdf
