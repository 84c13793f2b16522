/*
 * Expands three compact text tables into a flat list of ContainmentRule records. ct_build reads
 * the forbidden-parent table line by line and makes one forbidden_child rule per parent. A parent
 * list is either given outright or, for "all but:", the rest of kParentTypes. It then splits the
 * at-most-one table on ';' into one rule per parent and child, adds one no_content rule per listed
 * parent, and ends with the single exactly_one rule for StructTreeRoot and Document. ct_words,
 * ct_tags, ct_object and ct_named supply each record's words, tags, object type and wording, and
 * the finished list is cached.
 */
#include "containment.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace zelvora::validator {

namespace {

// The parent/child table of ISO 32005, Table 5, as the PDF/UA-2 profile checks it: for each
// child type, the parents that shall not contain it ("all but:" names the only parents
// allowed).
constexpr std::string_view kForbiddenParents = R"(
Annot: Form L LI Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu
Art: Art BibEntry Em Form Formula H Hn Index L Lbl LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead Title TOC TOCI TR Warichu WP WT
Artifact: Ruby StructTreeRoot Warichu
Aside: Aside BibEntry BlockQuote Em Form H Hn Index L Lbl LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TD TFoot TH THead TOC TOCI TR Warichu WP WT
BibEntry: Art Aside BibEntry BlockQuote Document DocumentFragment Index L LI RB RP RT Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
BlockQuote: BibEntry Em Form H Hn Index L Lbl LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TD TFoot TH THead Title TOC TOCI TR Warichu WP WT
Caption: BibEntry Caption Document DocumentFragment Em H Hn Lbl LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub TBody TD TFoot TH THead TOCI TR Warichu WP WT
Code: BibEntry Index L LI RB RP RT Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
Div: Em H Hn L Lbl P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead TOC TR Warichu WP WT
Document: all but: Aside BlockQuote Document DocumentFragment StructTreeRoot
DocumentFragment: BibEntry Em Figure Form Formula H Hn Index L Lbl LBody LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TD TFoot TH THead Title TOC TOCI TR Warichu WP WT
Em: Art Aside BlockQuote Document DocumentFragment Form Index L LI Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu
FENote: L LI RB RP RT Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
Figure: L LI RB RP RT Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
Form: BibEntry Form Index L LI Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu
Formula: BibEntry L LI RB RP RT Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
H: BibEntry Code Em FENote Form H Hn L Lbl LI Note P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead Title TOC TOCI TR Warichu WP WT
Hn: BibEntry Code Em FENote Form H Hn L Lbl LI Note P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead Title TOC TOCI TR Warichu WP WT
Index: Annot BibEntry Em Form H Hn Index L Lbl LI Link P Quote RB Reference RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead Title TOC TOCI TR Warichu WP WT
L: BibEntry Em H Hn Lbl LI Quote RB RP RT Ruby Span Strong StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
Lbl: Document DocumentFragment Index L Lbl LBody RB RP RT Ruby StructTreeRoot Table TBody TFoot THead TOC TR Warichu WP WT
LBody: all but: LI
LI: all but: L
Link: Form Index L LI Link Reference Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu
NonStruct: StructTreeRoot
Note: L LI RB RP RT Ruby StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
P: Em Form H Hn L Lbl LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead TOC TR Warichu WP WT
Part: Em H Hn L Lbl LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TD TFoot TH THead TOCI TR Warichu WP WT
Private: StructTreeRoot
Quote: Art Aside BibEntry BlockQuote Document DocumentFragment Form Index L LI Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu
RB: all but: Ruby
Reference: Art Document DocumentFragment L LI Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TR Warichu
RP: all but: Ruby
RT: all but: Ruby
Ruby: Art Aside BibEntry BlockQuote Document DocumentFragment Form Index L LI RB RP RT Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
Sect: BibEntry Em Form Formula L Lbl LI P Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead Title TOC TOCI TR Warichu WP WT
Span: Art Aside BlockQuote Document DocumentFragment Form Index L LI Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu
Strong: Art Aside BlockQuote Document DocumentFragment Form Index L LI Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu
Sub: Art Aside BibEntry BlockQuote Document DocumentFragment Form Index L LI Ruby Sect StructTreeRoot Sub Table TBody TD TFoot TH THead Title TOC TOCI TR Warichu
Table: BibEntry Em H Hn L Lbl LI Quote RB RP RT Ruby Span Strong StructTreeRoot Sub Table TBody TFoot THead TOC TOCI TR Warichu WP WT
TBody: all but: Table
TD: all but: TR
TFoot: all but: Table
TH: all but: TR
THead: all but: Table
Title: all but: Annot Art Document DocumentFragment Link Reference Sect
TOC: all but: Art Aside BlockQuote Document DocumentFragment Sect TOC TOCI
TOCI: all but: TOC
TR: all but: Table TBody TFoot THead
Warichu: Art Aside BibEntry BlockQuote Document DocumentFragment Form Index L LI RB RP RT Ruby Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR Warichu WP WT
WP: all but: Warichu
WT: all but: Warichu
)";

// Parents that shall contain at most one kid of each type named.
constexpr std::string_view kAtMostOne = R"(
Annot: Caption; Art: Caption H; Artifact: Caption H; Aside: Caption H; BlockQuote: Caption H; Caption: H; Code: Caption; Document: H; DocumentFragment: H; FENote: Caption; Figure: Caption H; Form: Caption; Formula: Caption H; H: Sect; Hn: Sect; Index: Caption; L: Caption; LBody: Caption H; Link: Caption; Note: Caption; Reference: Caption; Sect: H; Table: Caption TFoot THead; TD: H; TH: H; Title: Caption; TOC: Caption.
)";

// Parents that shall contain no content item.
constexpr std::string_view kNoContent = R"(
Art Document DocumentFragment Index L Sect StructTreeRoot Table TBody TFoot THead TOC TOCI TR.
)";

// The universe for "all but:" lines: a type missing here never appears in a complemented parent
// list. Artifact, Div, Part, NonStruct and Private occur in the tables only as children.
constexpr std::string_view kParentTypes =
    "Annot Art Aside BibEntry BlockQuote Caption Code Document DocumentFragment Em FENote Figure "
    "Form Formula H Hn Index L Lbl LBody LI Link Note P Quote RB Reference RP RT Ruby Sect Span "
    "Strong StructTreeRoot Sub Table TBody TD TFoot TH THead Title TOC TOCI TR Warichu WP WT";

// Splits on whitespace and strips trailing '.', ';' and ':' repeatedly, so "x.;" becomes "x". A
// word made only of those marks is dropped. For example, "Caption H." gives Caption and H.
std::vector<std::string> ct_words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) {
    while (!word.empty() && (word.back() == '.' || word.back() == ';' || word.back() == ':')) {
      word.pop_back();
    }
    if (!word.empty()) {
      out.push_back(word);
    }
  }
  return out;
}

// "structure" and the tags of both types, each once, in this order.
std::string ct_tags(const std::string &parent, const std::string &child) {
  // Groups are tested in this fixed order, so the tags do not depend on which type is parent and
  // which is child. For example, parent Table with child Caption gives "structure,table,caption".
  // The empty child of no_content matches no group, and neither does Hn, since the heading group
  // holds only H.
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups = {
      {"table", {"Table", "THead", "TBody", "TFoot", "TH", "TD"}},
      {"list", {"L", "LI", "LBody"}},
      {"span", {"Span"}},
      {"heading", {"H"}},
      {"figure", {"Figure"}},
      {"caption", {"Caption"}},
      {"toc", {"TOC", "TOCI"}},
      {"note", {"Note", "FENote"}},
      {"paragraph", {"P"}}};
  std::string tags = "structure";
  for (const auto &group : groups) {
    const auto &types = group.second;
    const auto has = [&](const std::string &t) {
      return std::find(types.begin(), types.end(), t) != types.end();
    };
    if (has(parent) || has(child)) {
      tags += ",";
      tags += group.first;
    }
  }
  return tags;
}

// The report's object type: "SE" plus the type (e.g. SETable), or PDStructTreeRoot for the root.
std::string ct_object(const std::string &type) {
  return type == "StructTreeRoot" ? "PDStructTreeRoot" : "SE" + type;
}

// Wording of a type in the rule texts: in angle brackets except StructTreeRoot, e.g.
// "StructTreeRoot shall not contain <Annot>".
std::string ct_named(const std::string &type) {
  return type == "StructTreeRoot" ? type : "<" + type + ">";
}

std::vector<ContainmentRule> ct_build() {
  using Kind = ContainmentRule::Kind;
  // Built from the same word list that containment_parent_types returns, in the same order, which
  // fixes the parent order of complemented lines.
  const std::vector<std::string> universe = ct_words(kParentTypes);
  std::vector<ContainmentRule> out;
  // Lines without a colon, such as the blank first and last lines of the raw string, are skipped.
  std::istringstream lines{std::string(kForbiddenParents)};
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    const std::string child(trim_ascii(line.substr(0, colon)));
    // Only the first colon splits child from parents; the colon inside "all but:" stays in `rest`.
    std::string_view rest = trim_ascii(std::string_view(line).substr(colon + 1));
    std::vector<std::string> parents;
    if (rest.starts_with("all but:")) {
      // substr(8) skips the eight characters of "all but:". For example, "TD: all but: TR" keeps
      // every parent of the universe except TR, so TD gets one forbidden_child rule for each of
      // the other types.
      const std::vector<std::string> allowed = ct_words(rest.substr(8));
      for (const std::string &p : universe) {
        if (std::find(allowed.begin(), allowed.end(), p) == allowed.end()) {
          parents.push_back(p);
        }
      }
    } else {
      parents = ct_words(rest);
    }
    // The clause names parent then child, e.g. "Table 5. Form-Annot". The object type is the
    // child's, so the rule is tied to the contained element.
    for (const std::string &parent : parents) {
      out.push_back({Kind::forbidden_child, parent, child, "Table 5. " + parent + "-" + child,
                     ct_object(child), ct_tags(parent, child),
                     ct_named(parent) + " shall not contain <" + child + ">",
                     ct_named(parent) + " contains <" + child + ">"});
    }
  }
  // "Annot: Caption; Art: Caption H; …"
  std::istringstream groups{std::string(trim_ascii(kAtMostOne))};
  for (std::string group; std::getline(groups, group, ';');) {
    const size_t colon = group.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    // Each group is "Parent: Child ...". For example, "Table: Caption TFoot THead" yields three
    // at_most_one rules, all with object type SETable. The final period of the last group is
    // removed by ct_words.
    const std::string parent(trim_ascii(group.substr(0, colon)));
    for (const std::string &child : ct_words(group.substr(colon + 1))) {
      // Texts bracket the parent directly rather than through ct_named, and the object type is the
      // parent's.
      out.push_back({Kind::at_most_one, parent, child, "Table 5. " + parent + "-" + child,
                     ct_object(parent), ct_tags(parent, child),
                     "<" + parent + "> shall contain at most one <" + child + ">",
                     "<" + parent + "> contains more than one <" + child + ">"});
    }
  }
  // kNoContent is one run of words ending in '.', which ct_words strips. The child stays empty,
  // and StructTreeRoot here gives object type PDStructTreeRoot and the bare name in the texts.
  for (const std::string &parent : ct_words(kNoContent)) {
    out.push_back({Kind::no_content, parent, "", "Table 5. " + parent + "-content item",
                   ct_object(parent), ct_tags(parent, ""),
                   ct_named(parent) + " shall not contain content items",
                   ct_named(parent) + " contains content item(s)"});
  }
  // The single exactly_one rule comes last, after every table-driven rule.
  out.push_back({Kind::exactly_one, "StructTreeRoot", "Document",
                 "Table 5. StructTreeRoot-Document", "PDStructTreeRoot",
                 ct_tags("StructTreeRoot", "Document"),
                 "StructTreeRoot shall contain exactly one <Document>",
                 "StructTreeRoot either doesn't contain or contains more than one <Document>"});
  return out;
}

} // namespace

// Built on the first call in a function-local static, whose initialisation C++ makes thread-safe,
// and kept for the program's lifetime.
const std::vector<ContainmentRule> &containment_rules() {
  static const std::vector<ContainmentRule> rules = ct_build();
  return rules;
}

// The same word list ct_build uses as its universe, cached on its own.
const std::vector<std::string> &containment_parent_types() {
  static const std::vector<std::string> types = ct_words(kParentTypes);
  return types;
}

} // namespace zelvora::validator
