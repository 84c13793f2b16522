/*
 * Checks a PDF structure tree against tag nesting rules read from YAML files: a list of rules of
 * four kinds, plus Annex L pairs of parent and child types that must not nest. NestingWalk runs
 * during one walk of the structure elements, keeps the resolved types of the current element's
 * ancestors, and reports violations at the element or at its kids. validate_tag_nesting then drops
 * Annex L reports that repeat a rule report and adds element or content texts. Rules are cached
 * per directory, and the section builders turn violations into report JSON.
 */
#include "tag_nesting_validator.hpp"

#include "util/bundle_paths.hpp"
#include "locales.hpp"
#include "pdf/content_item_text_extractor.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/struct_element_resolver.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "structure_check_support.hpp"
#include "util/lru_cache.hpp"

#include <algorithm>
#include <tuple>

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

// These labels stand as the tag of a content-item violation; add_violation_texts swaps the image
// label in for the content label, both in the tag and in the path.
constexpr const char *kImageKind = "Bild/Grafik (markierter Inhalt)";
constexpr const char *kMcidKind = "markierte Inhaltssequenz (MCID)";
constexpr const char *kMcrKind = "markierte Inhaltssequenz (MCR)";

std::string text_of(const Json &map, const char *key) {
  const Json &v = json_member(map, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::set<std::string> text_set(const Json &list) {
  std::set<std::string> out;
  if (list.is_array()) {
    for (const Json &item : list) {
      if (item.is_string()) {
        out.insert(item.get<std::string>());
      }
    }
  }
  return out;
}

TagNestingRule::Kind rule_kind(const std::string &type) {
  using Kind = TagNestingRule::Kind;
  static const std::map<std::string, Kind, std::less<>> kinds = {
      {"allowed_only_in", Kind::allowed_only_in},
      {"forbidden_ancestor_in_set", Kind::forbidden_ancestor_in_set},
      {"children_must_be_in_set", Kind::children_must_be_in_set},
      {"no_direct_content_item", Kind::no_direct_content_item}};
  const auto it = kinds.find(type);
  // Unknown or missing types map to none, which visit skips.
  return it == kinds.end() ? Kind::none : it->second;
}

TagNestingRules read_rules(const fs::path &dir) {
  TagNestingRules rules;
  const Json raw = yaml_file_to_json(dir / TAG_NESTING_RULES_FILE);
  const Json &list = json_member(raw, "rules");
  if (list.is_array()) {
    for (const Json &item : list) {
      if (!item.is_object()) {
        continue;
      }
      TagNestingRule rule;
      rule.id = text_of(item, "id");
      rule.matterhorn_ref = text_of(item, "matterhorn_ref");
      rule.title_de = text_of(item, "title_de");
      rule.description_de = text_of(item, "description_de");
      rule.repair_de = text_of(item, "repair_de");
      const Json &pattern = json_member(item, "pattern");
      rule.kind = rule_kind(text_of(pattern, "type"));
      rule.tag = text_of(pattern, "tag");
      // Which pattern keys are read depends on the kind: allowed parents, allowed children, or
      // else tags and a forbidden ancestor set. A missing key gives an empty set.
      if (rule.kind == TagNestingRule::Kind::allowed_only_in) {
        rule.tags = text_set(json_member(pattern, "allowed_parents"));
      } else if (rule.kind == TagNestingRule::Kind::children_must_be_in_set) {
        rule.tags = text_set(json_member(pattern, "allowed_children"));
      } else {
        rule.tags = text_set(json_member(pattern, "tags"));
        rule.other = text_set(json_member(pattern, "forbidden_ancestor_set"));
      }
      rules.rules.push_back(std::move(rule));
    }
  }
  // Having no usable rule throws, as does an Annex L file whose forbidden_children_per_parent is
  // not a map.
  if (rules.rules.empty()) {
    throw TagNestingRulesError("Regeldatei " + (dir / TAG_NESTING_RULES_FILE).string() +
                               " fehlt, ist nicht lesbar oder enthält keine Regeln.");
  }
  const Json annex = yaml_file_to_json(dir / ANNEX_L_PAIRS_FILE);
  const Json &pairs = json_member(annex, "forbidden_children_per_parent");
  if (!pairs.is_object()) {
    throw TagNestingRulesError("Regeldatei " + (dir / ANNEX_L_PAIRS_FILE).string() +
                               " fehlt, ist nicht lesbar oder enthält keine Paare.");
  }
  for (const auto &[parent, children] : pairs.items()) {
    // A parent whose entry is not a list gets no forbidden children.
    if (children.is_array()) {
      rules.forbidden_children[parent] = text_set(children);
    }
  }
  // An empty or missing source_standard keeps the default value of annex_source_standard.
  if (const std::string source = text_of(annex, "source_standard"); !source.empty()) {
    rules.annex_source_standard = source;
  }
  return rules;
}

std::string join_path(const std::vector<std::string> &ancestors, const std::string &own,
                      const std::optional<std::string> &last = std::nullopt) {
  std::string out;
  // Only the nearest four ancestors are shown. Example: ancestors Document, Sect, Div, Table, TR
  // with own TD give "Sect > Div > Table > TR > TD"; last adds one more step after own.
  const size_t from = ancestors.size() > 4 ? ancestors.size() - 4 : 0;
  for (size_t i = from; i < ancestors.size(); ++i) {
    out += ancestors[i] + " > ";
  }
  out += own;
  if (last) {
    out += " > " + *last;
  }
  return out;
}

TagNestingViolation from_rule(const TagNestingRule &rule) {
  TagNestingViolation v;
  v.rule_id = rule.id;
  v.matterhorn_ref = rule.matterhorn_ref;
  v.title_de = rule.title_de;
  v.description_de = rule.description_de;
  v.repair_de = rule.repair_de;
  return v;
}

// The nesting rules see a type through the role map at most this many steps far.
constexpr int kNestingRoleSteps = 5;

} // namespace

Json TagNestingViolation::to_section_json() const {
  return {{"rule_id", rule_id},
          {"matterhorn_ref", matterhorn_ref},
          {"title_de", title_de},
          {"description_de", description_de},
          {"repair_de", repair_de},
          {"page", json_or_null(page)},
          {"tag", tag},
          {"tag_role", json_or_null(tag_role)},
          {"parent_tag", json_or_null(parent_tag)},
          {"structure_path", structure_path},
          {"element_text", json_or_null(element_text)},
          {"source_standard", source_standard},
          {"source_ref", source_ref}};
}

std::shared_ptr<const TagNestingRules> load_tag_nesting_rules(const fs::path &dir) {
  static LruCache<fs::path, TagNestingRules> cache(TAG_NESTING_RULE_DIRS);
  // The cache holds up to TAG_NESTING_RULE_DIRS directories, keyed by path; an empty dir means the
  // profiles directory under the repository root. Errors from read_rules reach the caller.
  const fs::path where = dir.empty() ? repo_root() / "app" / "rules" / "profiles" : dir;
  return cache.get_or_load(
      where, [&] { return std::make_shared<const TagNestingRules>(read_rules(where)); });
}

namespace {

int object_number_of(const TagNestingViolation &v) {
  const Json &obj_id = json_member(v.notes, "obj_id");
  // A violation without an integer obj_id note gives 0, which add_violation_texts skips for text
  // lookups.
  return obj_id.is_number_integer() ? obj_id.get<int>() : 0;
}

// The nesting rules applied to each element of one document's structure tree, in walk order.
class NestingWalk {
public:
  NestingWalk(const pdf::Document &doc, const TagNestingRules &rules,
              std::vector<TagNestingViolation> &out)
      : doc_(doc), rules_(rules), roles_(pdf::RoleMap::read(doc.catalog().get("StructTreeRoot"))),
        out_(out) {}

  bool visit(const pdf::ElementVisit &e) {
    // The code takes depth as the number of ancestors, so trimming path_ to it drops the types
    // left by an earlier sibling's subtree, and the last entry left is the parent. Annex L is
    // checked first, then each rule in file order; the element's own type is pushed last so that
    // its kids see it.
    path_.resize(static_cast<size_t>(e.depth));
    Element element{e, roles_.resolve_steps(e.raw_type, kNestingRoleSteps),
                    path_.empty() ? std::nullopt : std::optional(path_.back())};
    annex_l(element);
    for (const TagNestingRule &rule : rules_.rules) {
      switch (rule.kind) {
      case TagNestingRule::Kind::allowed_only_in:
        allowed_only_in(rule, element);
        break;
      case TagNestingRule::Kind::forbidden_ancestor_in_set:
        forbidden_ancestor(rule, element);
        break;
      case TagNestingRule::Kind::children_must_be_in_set:
        children_in_set(rule, element);
        break;
      case TagNestingRule::Kind::no_direct_content_item:
        direct_content_items(rule, element);
        break;
      case TagNestingRule::Kind::none:
        break;
      }
    }
    path_.push_back(element.role);
    // Always true, so the walk goes through the whole tree.
    return true;
  }

private:
  struct Element {
    const pdf::ElementVisit &visit;
    std::string role; // the type through the role map
    std::optional<std::string> parent;
    std::optional<int> page;
    bool page_known = false;
  };

  std::optional<int> page_of(Element &element) {
    // The page is looked up once per element and reused by all of that element's violations.
    if (!element.page_known) {
      element.page = pdf::page_1based_deep(element.visit.element, doc_);
      element.page_known = true;
    }
    return element.page;
  }

  // A violation of the element itself.
  void add(Element &element, TagNestingViolation v, std::optional<std::string> parent_tag) {
    const pdf::ElementVisit &e = element.visit;
    v.tag = e.raw_type;
    // tag_role is set only when the role map changed the type. The path ends at the raw type,
    // while the ancestors in it are resolved types.
    if (element.role != e.raw_type) {
      v.tag_role = element.role;
    }
    v.parent_tag = std::move(parent_tag);
    v.page = page_of(element);
    v.structure_path = join_path(path_, e.raw_type);
    v.notes["obj_id"] = e.element.objnum();
    out_.push_back(std::move(v));
  }

  // A child its parent must not hold after the Annex L matrix.
  void annex_l(Element &element) {
    // Elements without a parent are never checked against Annex L; both sides of the check are
    // resolved types.
    if (!element.parent) {
      return;
    }
    const std::string &parent = *element.parent;
    const std::string &r = element.role;
    const auto it = rules_.forbidden_children.find(parent);
    if (it == rules_.forbidden_children.end() || !it->second.count(r)) {
      return;
    }
    TagNestingViolation v;
    // The "annex_l_forbidden:" prefix is how is_annex_l tells these reports from rule reports.
    v.rule_id = "annex_l_forbidden:" + parent + ":" + r;
    v.title_de = r + " unter " + parent + " – nicht erlaubt";
    v.description_de = "Strukturelement " + r +
                       " ist laut ISO 32000-2 Annex L kein zulässiges direktes Kind von " + parent +
                       ".";
    if (r == "Sect") {
      v.title_de += " (unangebrachte „Sect“-Verwendung)";
      v.description_de += " Entspricht der Warnung „Mögliche unangebrachte Verwendung "
                          "des Strukturelements ‚Sect‘“ im DACH-Standardprogramm.";
    }
    v.repair_de = "Den " + r + "-Tag aus dem " + parent +
                  "-Container herausnehmen oder in einen zulässigen Container "
                  "einbetten (siehe ISO 32000-2 Annex L).";
    v.source_standard = rules_.annex_source_standard;
    v.source_ref = "Annex L (Containment-Matrix), Symbol ∅";
    add(element, std::move(v), element.parent);
  }

  void allowed_only_in(const TagNestingRule &rule, Element &element) {
    // An element of the rule's tag is reported when it has no parent or its parent is outside the
    // allowed set. Example: tag TR with allowed parents Table and TBody; a TR under Div is
    // reported with parent_tag Div.
    if (element.role == rule.tag && (!element.parent || !rule.tags.count(*element.parent))) {
      add(element, from_rule(rule), element.parent);
    }
  }

  void forbidden_ancestor(const TagNestingRule &rule, Element &element) {
    if (!rule.tags.count(element.role)) {
      return;
    }
    // Only the nearest matching ancestor is reported, once per rule, and it stands as parent_tag
    // even when it is not the direct parent.
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      if (rule.other.count(*it)) {
        add(element, from_rule(rule), *it);
        return;
      }
    }
  }

  // Each element kid of a type outside the rule's set, reported at the kid.
  void children_in_set(const TagNestingRule &rule, Element &element) {
    if (element.role != rule.tag) {
      return;
    }
    const pdf::ElementVisit &e = element.visit;
    // Only element kids are checked. The kid is reported with its own type, its page (falling back
    // to the parent's) and its object number. When Annex L also forbids the kid, the report made
    // when the kid is visited has the same object, parent and tag, and is dropped later.
    for (const pdf::KidRef &kid : e.kids) {
      if (kid.kind != pdf::KidRef::Kind::element) {
        continue;
      }
      const std::string raw =
          pdf::clean_type_name(kid.object.get("S").name_or_string().value_or(""));
      const std::string role = roles_.resolve_steps(raw, kNestingRoleSteps);
      if (rule.tags.count(role)) {
        continue;
      }
      TagNestingViolation v = from_rule(rule);
      v.tag = raw;
      if (role != raw) {
        v.tag_role = role;
      }
      v.parent_tag = element.role;
      v.page = pdf::page_1based_deep(kid.object, doc_);
      if (!v.page) {
        v.page = page_of(element);
      }
      v.structure_path = join_path(path_, e.raw_type, raw);
      v.notes["obj_id"] = kid.object.objnum();
      out_.push_back(std::move(v));
    }
  }

  // Each marked-content kid of an element that must hold none directly.
  void direct_content_items(const TagNestingRule &rule, Element &element) {
    if (!rule.tags.count(element.role)) {
      return;
    }
    const pdf::ElementVisit &e = element.visit;
    // Each MCID or MCR kid gives one violation, while object references and elements pass. The
    // element's page comes first, then the kid's, and obj_id is the element's, so an MCR kid
    // without an MCID later gets the element's text.
    for (const pdf::KidRef &kid : e.kids) {
      const char *kind = kid.kind == pdf::KidRef::Kind::mcid  ? kMcidKind
                         : kid.kind == pdf::KidRef::Kind::mcr ? kMcrKind
                                                              : nullptr;
      if (!kind) {
        continue;
      }
      TagNestingViolation v = from_rule(rule);
      v.tag = kind;
      v.parent_tag = element.role;
      v.page = page_of(element);
      if (!v.page) {
        v.page = kid.page;
      }
      v.structure_path = join_path(path_, e.raw_type, std::string(kind));
      v.notes["obj_id"] = e.element.objnum();
      v.notes["content_kind"] = kind;
      if (kid.mcid) {
        v.notes["content_mcid"] = *kid.mcid;
      }
      out_.push_back(std::move(v));
    }
  }

  const pdf::Document &doc_;
  const TagNestingRules &rules_;
  const pdf::RoleMap roles_;
  std::vector<TagNestingViolation> &out_;
  std::vector<std::string> path_; // resolved types of the ancestors, nearest last
};

bool is_annex_l(const TagNestingViolation &v) {
  // A prefix test at position 0.
  return v.rule_id.rfind("annex_l_forbidden:", 0) == 0;
}

// An Annex-L violation that repeats a rule violation of the same element, parent and tag is
// dropped.
std::vector<TagNestingViolation> without_repeated_annex_l(std::vector<TagNestingViolation> all) {
  using Key = std::tuple<int, std::optional<std::string>, std::string>;
  // Rule reports are gathered first, so the order of reports does not matter, and the kept list
  // keeps the original order. Example: allowed_only_in reports TR, object 12, under Div, and Annex
  // L also forbids TR under Div; both keys are (12, "Div", "TR"), so the Annex L report is
  // dropped.
  std::set<Key> by_rules;
  for (const TagNestingViolation &v : all) {
    if (!is_annex_l(v)) {
      by_rules.emplace(object_number_of(v), v.parent_tag, v.tag);
    }
  }
  std::vector<TagNestingViolation> kept;
  for (TagNestingViolation &v : all) {
    if (!is_annex_l(v) || !by_rules.count(Key{object_number_of(v), v.parent_tag, v.tag})) {
      kept.push_back(std::move(v));
    }
  }
  return kept;
}

// The texts of the violating elements and content items (at most TAG_NESTING_TEXT_LOOKUPS
// lookups); a content item that paints an image is named as one.
void add_violation_texts(std::vector<TagNestingViolation> &violations,
                         const std::string &pdf_path) {
  std::map<int, std::set<int>> image_mcids; // per page, computed once
  size_t lookups = 0;
  for (auto &v : violations) {
    // Element texts and content checks both count against the budget; violations after it is spent
    // are left without text.
    if (lookups >= TAG_NESTING_TEXT_LOOKUPS) {
      break;
    }
    const int obj = object_number_of(v);
    // Without content_mcid, the violating element's text is read by object number, and object 0 is
    // skipped.
    if (!v.notes.contains("content_mcid")) {
      if (obj > 0) {
        ++lookups;
        if (auto text = pdf::resolve_struct_text(pdf_path, obj, 0, v.page);
            text && !text->empty()) {
          v.element_text = *text;
        }
      }
      continue;
    }
    // A content item without a page cannot be matched and gets no text.
    if (!v.page) {
      continue;
    }
    const int mcid = v.notes["content_mcid"].get<int>();
    auto it = image_mcids.find(*v.page);
    // The page's MCIDs from xobject_mcids_of_page are read once per page, opening the document
    // again by path, and then reused for later violations on that page.
    if (it == image_mcids.end()) {
      std::set<int> painting;
      pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
        painting = xobject_mcids_of_page(doc, *v.page);
      });
      it = image_mcids.emplace(*v.page, std::move(painting)).first;
    }
    ++lookups;
    if (it->second.count(mcid)) {
      // For an image, the tag and the last occurrence of the old label in the path are replaced by
      // the image label, and any text is dropped.
      const std::string kind = v.tag;
      v.notes["content_is_image"] = true;
      v.tag = kImageKind;
      if (const size_t at = v.structure_path.rfind(kind); at != std::string::npos) {
        v.structure_path.replace(at, kind.size(), kImageKind);
      }
      v.element_text.reset();
    } else if (!v.element_text) {
      if (auto text = pdf::extract_context_text_for_mcid(pdf_path, *v.page, mcid, 80, 5);
          text && !text->empty()) {
        v.element_text = *text;
      }
    }
  }
}

} // namespace

std::vector<TagNestingViolation> validate_tag_nesting(const std::string &pdf_path,
                                                      const TagNestingRules &rules,
                                                      std::vector<std::string> *warnings) {
  std::vector<TagNestingViolation> out;
  // The document stays open only for the walk; texts are looked up afterwards by path. Walker
  // warnings are appended only when a list is given.
  pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    NestingWalk walk(doc, rules, out);
    const pdf::WalkSummary summary = pdf::walk_structure_elements(
        doc, [&](const pdf::ElementVisit &e) { return walk.visit(e); });
    if (warnings) {
      warnings->insert(warnings->end(), summary.warnings.begin(), summary.warnings.end());
    }
  });
  // Deduplication runs before the text lookups, so the budget is not spent on reports that are
  // dropped.
  std::vector<TagNestingViolation> kept = without_repeated_annex_l(std::move(out));
  add_violation_texts(kept, pdf_path);
  return kept;
}

Json tag_nesting_section(const std::vector<TagNestingViolation> &violations) {
  Json list = Json::array();
  for (const auto &v : violations) {
    list.push_back(v.to_section_json());
  }
  return {{"available", true},
          {"violation_count", violations.size()},
          {"subprocess_status", "ok"},
          {"violations", std::move(list)}};
}

Json unavailable_tag_nesting_section(const std::string &worker_status) {
  // worker_status passes through as subprocess_status; the rest of the section is empty.
  return {{"available", false},
          {"violation_count", 0},
          {"subprocess_status", worker_status},
          {"violations", Json::array()}};
}

} // namespace zelvora::services
