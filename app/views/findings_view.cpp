/*
 * Turns finding cards into a sectioned view model and supplies localized texts for checks.
 * ChecksText resolves dotted keys in per-language YAML string files, trying the requested
 * language, then German, then a caller default. Loaded files are cached by folder and language,
 * and set_directory swaps the folder and empties that cache. merge_cards_with_identical_locations
 * folds together cards that point at the same paged locations. ui_section_for picks a section from
 * a card's id prefix, its severity and the clause number in its standard references.
 * route_findings applies it, sets ignored cards aside and counts totals.
 */
#include "findings_view.hpp"

#include "util/bundle_paths.hpp"
#include "checks/locales.hpp"
#include "util/lru_cache.hpp"
#include "util/scan.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

std::mutex g_dir_mutex; // guards only the path below; nothing is called while it is held
fs::path g_strings_dir;

fs::path strings_dir() {
  fs::path set;
  {
    std::lock_guard lock(g_dir_mutex);
    set = g_strings_dir;
  }
  // An empty path means no folder was set, so the repository's locales folder is used.
  return set.empty() ? repo_root() / "locales" : set;
}

// Keyed by folder and language, so that strings read from a folder no longer set are never
// served.
using StringsKey = std::pair<std::string, std::string>;

LruCache<StringsKey, Json> &strings_cache() {
  static LruCache<StringsKey, Json> cache(8); // at most 8 languages
  return cache;
}

// The strings of a language: its file, else the German one; the first that parses to a
// non-empty map.
std::shared_ptr<const Json> load_strings(const fs::path &dir, const std::string &lang) {
  for (const std::string &candidate : {lang, std::string("de")}) {
    auto parsed =
        std::make_shared<const Json>(yaml_file_to_json(dir / (candidate + "_rules_checks.yaml")));
    if (parsed->is_object() && !parsed->empty()) {
      return parsed;
    }
  }
  // Neither file gave a non-empty map, so every lookup yields nullopt and callers get their
  // fallbacks.
  return std::make_shared<const Json>(Json::object());
}

std::shared_ptr<const Json> strings_of(const std::string &lang) {
  const fs::path dir = strings_dir();
  return strings_cache().get_or_load({dir.string(), lang}, [&] { return load_strings(dir, lang); });
}

// Walks a dotted key, so "a.b" reads strings["a"]["b"]. A missing segment, a non-object parent or
// a null leaf gives nullopt. Non-string leaves come back as their JSON text, and the result is
// trimmed of whitespace.
std::optional<std::string> lookup(const Json &strings, const std::string &path) {
  const Json *node = &strings;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    // For the last segment dot is npos, which as a length takes the rest of the string.
    const std::string part = path.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!node->is_object() || !node->contains(part)) {
      return std::nullopt;
    }
    node = &(*node)[part];
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  if (node->is_null()) {
    return std::nullopt;
  }
  const std::string text = node->is_string() ? node->get<std::string>() : node->dump();
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  // A blank string is still found and comes back as "", so ct stops there rather than falling
  // back.
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The references to search for a clause: ISO 14289 ones first, then all in order.
std::vector<const StandardRef *> clause_refs(const FindingItem &card) {
  std::vector<const StandardRef *> refs;
  for (const auto &s : card.standards) {
    // rfind at position 0 is a prefix test. ISO refs are listed twice, but callers stop at the
    // first usable one.
    if (s.standard.rfind("ISO 14289", 0) == 0) {
      refs.push_back(&s);
    }
  }
  for (const auto &s : card.standards) {
    refs.push_back(&s);
  }
  return refs;
}

// Example: "§ 7.18.5 :: 3" is cleaned to "7.18.5::3", giving "7.18.5", or "7.18.5::3" with
// keep_test. "7.18." gives "7.18", and a ref not starting with a digit gives "".
std::string clause_of_ref(const std::string &ref, bool keep_test) {
  std::string cleaned;
  for (const char c : ref) {
    if (c != ' ' && c != '\t') {
      cleaned.push_back(c);
    }
  }
  if (cleaned.rfind("§", 0) == 0) {
    // "§" takes more than one byte in UTF-8, so its encoded length is erased.
    cleaned.erase(0, std::string("§").size());
  }
  std::string test;
  if (const size_t at = cleaned.find("::"); at != std::string::npos) {
    test = cleaned.substr(at + 2);
    cleaned.erase(at);
  }
  // The leading number "7", "7.18" or "7.18.5"; a dot without a digit after it ends it.
  size_t end = skip_digits(cleaned, 0);
  if (end == 0) {
    return {};
  }
  while (end + 1 < cleaned.size() && cleaned[end] == '.' && is_digit(cleaned[end + 1])) {
    end = skip_digits(cleaned, end + 1);
  }
  const std::string number = cleaned.substr(0, end);
  return keep_test && !test.empty() ? number + "::" + test : number;
}

// "7.5" gives ["7","5"], "" gives [""], and empty segments between dots are kept.
std::vector<std::string> split_dots(const std::string &clause) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = clause.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(clause.substr(start, dot - start));
  }
  parts.push_back(clause.substr(start));
  return parts;
}

bool starts(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// An empty language falls back to German, so ct then skips straight to the German strings.
ChecksText::ChecksText(std::string lang) : lang_(lang.empty() ? "de" : std::move(lang)) {}

void ChecksText::set_directory(const fs::path &dir) {
  {
    std::lock_guard lock(g_dir_mutex);
    g_strings_dir = dir;
  }
  // Clearing after the lock is released keeps the cache call outside the mutex. The next
  // strings_of reloads from the new folder.
  strings_cache().clear();
}

// A key found in the requested language wins, then German, and only a key missing from both
// returns fallback.
std::string ChecksText::ct(const std::string &path, const std::string &fallback) const {
  if (lang_ != "de") {
    if (auto text = lookup(*strings_of(lang_), path)) {
      return *text;
    }
  }
  if (auto text = lookup(*strings_of("de"), path)) {
    return *text;
  }
  return fallback;
}

std::string ChecksText::extra_title(long long n, const std::string &one_key,
                                    const std::string &many_key, const std::string &one_de,
                                    const std::string &many_de) const {
  // Only exactly 1 takes the singular key, so 0 uses the plural. "{n} Treffer" with n=3 becomes "3
  // Treffer".
  std::string text = n == 1 ? ct(one_key, one_de) : ct(many_key, many_de);
  replace_all(text, "{n}", std::to_string(n));
  return text;
}

std::string ChecksText::profile_label(const std::string &profile) const {
  const std::string fallback = profile == "basic"    ? "Basis"
                               : profile == "strict" ? "Streng"
                                                     : profile;
  const std::string label = ct("profile_labels." + profile, fallback);
  // ct can return "" for a blank entry, so the fallback is applied again here.
  return label.empty() ? fallback : label;
}

int belegklasse_rank(const std::string &belegklasse) {
  static const std::map<std::string, int> ranks = {
      {"wortlaut", 4}, {"funktion", 3}, {"vermutet", 2}, {"marktstandard", 1}};
  const auto it = ranks.find(belegklasse);
  // Unknown classes rank 0, below every listed one.
  return it == ranks.end() ? 0 : it->second;
}

std::vector<FindingItem> merge_cards_with_identical_locations(std::vector<FindingItem> cards) {
  using Fingerprint = std::vector<std::pair<int, std::string>>;
  // Only cards with at least one paged location take part. Unpaged locations count as page 0 and
  // missing hints as "". Sorting makes location order irrelevant, but duplicates still count.
  const auto fingerprint = [](const FindingItem &card) -> std::optional<Fingerprint> {
    const bool paged = std::any_of(card.locations.begin(), card.locations.end(),
                                   [](const FindingLocation &l) { return l.page.has_value(); });
    if (!paged) {
      return std::nullopt;
    }
    Fingerprint print;
    for (const auto &l : card.locations) {
      print.emplace_back(l.page.value_or(0), l.hint.value_or(""));
    }
    std::sort(print.begin(), print.end());
    return print;
  };
  std::vector<FindingItem> out;
  std::map<Fingerprint, size_t> first_with;
  for (FindingItem &card : cards) {
    const auto print = fingerprint(card);
    if (!print) {
      out.push_back(std::move(card));
      continue;
    }
    // The map holds the index in out of the first card with this fingerprint. Later cards merge
    // into it and are not emitted.
    const auto [it, fresh] = first_with.emplace(*print, out.size());
    if (fresh) {
      out.push_back(std::move(card));
      continue;
    }
    FindingItem &primary = out[it->second];
    // References are added only when their (standard, ref) pair is not already present.
    for (const StandardRef &s : card.standards) {
      const bool known = std::any_of(
          primary.standards.begin(), primary.standards.end(),
          [&](const StandardRef &p) { return p.standard == s.standard && p.ref == s.ref; });
      if (!known) {
        primary.standards.push_back(s);
      }
    }
    // The stronger evidence class wins, and a tie keeps the primary's.
    if (belegklasse_rank(card.belegklasse) > belegklasse_rank(primary.belegklasse)) {
      primary.belegklasse = card.belegklasse;
    }
    std::string other_title = card.title;
    // Trailing dots are dropped so the title ends inside the closing quote, e.g. "Fehlt." becomes
    // „Fehlt“.
    while (!other_title.empty() && other_title.back() == '.') {
      other_title.pop_back();
    }
    std::string description = primary.description.value_or("") +
                              "\n\nWeitere Regel auf denselben Stellen: „" + other_title + "“.";
    // Trimming removes the leading blank lines when the primary had no description.
    const size_t first = description.find_first_not_of(" \t\r\n");
    const size_t last = description.find_last_not_of(" \t\r\n");
    primary.description = first == std::string::npos
                              ? std::nullopt
                              : std::optional(description.substr(first, last - first + 1));
  }
  return out;
}

// Since clause_refs lists ISO 14289 refs first, their clause wins over any other standard's.
std::string item_clause(const FindingItem &card) {
  for (const StandardRef *s : clause_refs(card)) {
    if (std::string clause = clause_of_ref(s->ref, false); !clause.empty()) {
      return clause;
    }
  }
  return {};
}

// Like item_clause but keeps the "::test" suffix. If the first ref with a number has no test, the
// result has none even when a later ref does.
std::string item_clause_key(const FindingItem &card) {
  for (const StandardRef *s : clause_refs(card)) {
    if (std::string clause = clause_of_ref(s->ref, true); !clause.empty()) {
      return clause;
    }
  }
  return {};
}

// Order matters: "tagging-l2-" must come before the broader "tagging-", and severity and strict
// checks come before clause-based routing. An empty result hides the card.
std::string ui_section_for(const FindingItem &card) {
  const std::string &id = card.id;
  if (starts(id, "pdfua2-")) {
    return "pdfua2";
  }
  if (starts(id, "extra-")) {
    return "extra";
  }
  if (starts(id, "tagging-l2-")) {
    return "level_2";
  }
  if (starts(id, "tagging-l3-") || starts(id, "tagging-") || starts(id, "tag-nesting-")) {
    return "level_3";
  }
  if (starts(id, "stufe2-")) {
    return card.severity == "hint" ? "" : "level_2";
  }
  if (starts(id, "wcag-")) {
    return "wcag";
  }
  if (starts(id, "pdfua-warn-")) {
    return "pdfua";
  }
  if (card.severity == "open_unclassified") {
    return "level_1";
  }
  if (card.strict_only || card.severity == "hint") {
    return "strict";
  }
  if (starts(id, "verapdf-tablehead-cells-")) {
    return "pdfua";
  }
  const auto parts = split_dots(item_clause(card));
  // Clause 7.5 and any subclause of it route to level_2.
  if (parts.size() >= 2 && parts[0] == "7" && parts[1] == "5") {
    return "level_2";
  }
  // Structure tests of clause 7.2: 3–20, 26–28, 36–42.
  const std::string key = item_clause_key(card);
  if (const size_t at = key.find("::"); at != std::string::npos) {
    const auto clause = split_dots(key.substr(0, at));
    // Only clause 7.2 itself matches, not 7.2.x. For example, "7.2::15" goes to level_3 and
    // "7.2::21" to pdfua.
    if (clause.size() == 2 && clause[0] == "7" && clause[1] == "2") {
      try {
        // stoi reads leading digits ("15a" gives 15) and throws on text without them. That throw
        // is swallowed, leaving the card in pdfua.
        const int test = std::stoi(key.substr(at + 2));
        if ((test >= 3 && test <= 20) || (test >= 26 && test <= 28) || (test >= 36 && test <= 42)) {
          return "level_3";
        }
      } catch (const std::exception &) {
      }
    }
  }
  return "pdfua";
}

FindingsViewModel route_findings(const std::vector<FindingItem> &cards, const std::string &profile,
                                 const std::map<std::string, IgnoreEntry> &ignored) {
  FindingsViewModel view;
  view.active_profile = profile;
  std::map<std::string, std::vector<FindingItem>> by_section;
  for (const FindingItem &card : cards) {
    // Ignored cards are matched by id, copied with their reason and time, and neither routed nor
    // counted.
    if (const auto it = ignored.find(card.id); it != ignored.end()) {
      FindingItem hidden = card;
      hidden.ignored_reason = it->second.reason;
      hidden.ignored_at = it->second.ignored_at;
      view.ignored_items.push_back(std::move(hidden));
      continue;
    }
    if (const std::string section = ui_section_for(card); !section.empty()) {
      by_section[section].push_back(card);
    }
  }
  std::map<std::string, const FindingItem *> counted; // a later card with the same id wins
  // Sections follow the order of FINDINGS_SECTION_IDS. A section name missing from that list is
  // dropped, and sections with no cards are never created.
  for (const std::string &id : FINDINGS_SECTION_IDS) {
    auto it = by_section.find(id);
    if (it == by_section.end()) {
      continue;
    }
    view.sections.push_back({id, std::move(it->second)});
    for (const FindingItem &card : view.sections.back().items) {
      counted[card.id] = &card;
    }
  }
  // Counting by distinct id makes a repeated id one finding type, using the count and severity of
  // its last card.
  for (const auto &[id, card] : counted) {
    ++view.total_finding_types;
    view.total_instances += card->count;
    // The comparison adds 1 when true and 0 otherwise.
    view.error_count += card->severity == "error";
    view.hint_count += card->severity == "hint";
    view.open_count += card->severity == "open_unclassified";
  }
  return view;
}

} // namespace zelvora::services
