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

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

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
      rule.type = text_of(pattern, "type");
      rule.tag = text_of(pattern, "tag");
      if (rule.type == "allowed_only_in") {
        rule.tags = text_set(json_member(pattern, "allowed_parents"));
      } else if (rule.type == "children_must_be_in_set") {
        rule.tags = text_set(json_member(pattern, "allowed_children"));
      } else {
        rule.tags = text_set(json_member(pattern, "tags"));
        rule.other = text_set(json_member(pattern, "forbidden_ancestor_set"));
      }
      rules.rules.push_back(std::move(rule));
    }
  }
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
    if (children.is_array()) {
      rules.forbidden_children[parent] = text_set(children);
    }
  }
  if (const std::string source = text_of(annex, "source_standard"); !source.empty()) {
    rules.annex_source_standard = source;
  }
  return rules;
}

std::string join_path(const std::vector<std::string> &ancestors, const std::string &own,
                      const std::optional<std::string> &last = std::nullopt) {
  std::string out;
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

// Through the role map, at most five steps, stopping where a type is not mapped or maps to
// itself.
std::string resolve_nesting_type(const std::string &raw, const pdf::RoleMap &roles) {
  std::string type = raw;
  for (int step = 0; step < 5; ++step) {
    const auto it = roles.find(type);
    if (it == roles.end() || it->second == type) {
      break;
    }
    type = it->second;
  }
  return type;
}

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
  const fs::path where = dir.empty() ? repo_root() / "app" / "rules" / "profiles" : dir;
  return cache.get_or_load(
      where, [&] { return std::make_shared<const TagNestingRules>(read_rules(where)); });
}

std::vector<TagNestingViolation> validate_tag_nesting(const std::string &pdf_path,
                                                      const TagNestingRules &rules,
                                                      std::vector<std::string> *warnings) {
  std::vector<TagNestingViolation> out;
  pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    std::vector<std::string> path; // resolved types of the ancestors, nearest last
    const pdf::RoleMap roles = pdf::read_role_map(doc.catalog().get("StructTreeRoot"));
    const auto page_of = [&](const pdf::Object &element) {
      return pdf::page_1based_deep(element, doc);
    };
    const pdf::WalkSummary summary =
        pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
          path.resize(static_cast<size_t>(e.depth));
          const std::string r = resolve_nesting_type(e.raw_type, roles);
          const std::optional<std::string> parent =
              path.empty() ? std::nullopt : std::optional(path.back());
          std::optional<int> own_page;
          bool own_page_known = false;
          const auto element_page = [&] {
            if (!own_page_known) {
              own_page = page_of(e.element);
              own_page_known = true;
            }
            return own_page;
          };
          const auto on_element = [&](TagNestingViolation v,
                                      std::optional<std::string> parent_tag) {
            v.tag = e.raw_type;
            if (r != e.raw_type) {
              v.tag_role = r;
            }
            v.parent_tag = std::move(parent_tag);
            v.page = element_page();
            v.structure_path = join_path(path, e.raw_type);
            v.notes["obj_id"] = e.element.objnum();
            out.push_back(std::move(v));
          };
          // a. Annex L
          if (parent) {
            if (auto it = rules.forbidden_children.find(*parent);
                it != rules.forbidden_children.end() && it->second.count(r)) {
              TagNestingViolation v;
              v.rule_id = "annex_l_forbidden:" + *parent + ":" + r;
              v.title_de = r + " unter " + *parent + " – nicht erlaubt";
              v.description_de =
                  "Strukturelement " + r +
                  " ist laut ISO 32000-2 Annex L kein zulässiges direktes Kind von " + *parent +
                  ".";
              if (r == "Sect") {
                v.title_de += " (unangebrachte „Sect“-Verwendung)";
                v.description_de += " Entspricht der Warnung „Mögliche unangebrachte Verwendung "
                                    "des Strukturelements ‚Sect‘“ im DACH-Standardprogramm.";
              }
              v.repair_de = "Den " + r + "-Tag aus dem " + *parent +
                            "-Container herausnehmen oder in einen zulässigen Container "
                            "einbetten (siehe ISO 32000-2 Annex L).";
              v.source_standard = rules.annex_source_standard;
              v.source_ref = "Annex L (Containment-Matrix), Symbol ∅";
              on_element(std::move(v), parent);
            }
          }
          // b. the rules, in file order
          for (const TagNestingRule &rule : rules.rules) {
            if (rule.type == "allowed_only_in") {
              if (r == rule.tag && (!parent || !rule.tags.count(*parent))) {
                on_element(from_rule(rule), parent);
              }
            } else if (rule.type == "forbidden_ancestor_in_set") {
              if (rule.tags.count(r)) {
                for (auto it = path.rbegin(); it != path.rend(); ++it) {
                  if (rule.other.count(*it)) {
                    on_element(from_rule(rule), *it);
                    break;
                  }
                }
              }
            } else if (rule.type == "children_must_be_in_set") {
              if (r != rule.tag) {
                continue;
              }
              for (const pdf::KidRef &kid : e.kids) {
                if (kid.kind != pdf::KidRef::Kind::element) {
                  continue;
                }
                const std::string raw =
                    pdf::clean_type_name(kid.object.get("S").name_or_string().value_or(""));
                const std::string role = resolve_nesting_type(raw, roles);
                if (rule.tags.count(role)) {
                  continue;
                }
                TagNestingViolation v = from_rule(rule);
                v.tag = raw;
                if (role != raw) {
                  v.tag_role = role;
                }
                v.parent_tag = r;
                v.page = page_of(kid.object);
                if (!v.page) {
                  v.page = element_page();
                }
                v.structure_path = join_path(path, e.raw_type, raw);
                v.notes["obj_id"] = kid.object.objnum();
                out.push_back(std::move(v));
              }
            } else if (rule.type == "no_direct_content_item") {
              if (!rule.tags.count(r)) {
                continue;
              }
              for (const pdf::KidRef &kid : e.kids) {
                const char *kind = kid.kind == pdf::KidRef::Kind::mcid  ? kMcidKind
                                   : kid.kind == pdf::KidRef::Kind::mcr ? kMcrKind
                                                                        : nullptr;
                if (!kind) {
                  continue;
                }
                TagNestingViolation v = from_rule(rule);
                v.tag = kind;
                v.parent_tag = r;
                v.page = element_page();
                if (!v.page) {
                  v.page = kid.page;
                }
                v.structure_path = join_path(path, e.raw_type, std::string(kind));
                v.notes["obj_id"] = e.element.objnum();
                v.notes["content_kind"] = kind;
                if (kid.mcid) {
                  v.notes["content_mcid"] = *kid.mcid;
                }
                out.push_back(std::move(v));
              }
            }
          }
          path.push_back(r);
          return true;
        });
    if (warnings) {
      warnings->insert(warnings->end(), summary.warnings.begin(), summary.warnings.end());
    }
  });

  // 7. An Annex-L violation repeats a rule violation of the same element, parent and tag.
  const auto is_annex = [](const TagNestingViolation &v) {
    return v.rule_id.rfind("annex_l_forbidden:", 0) == 0;
  };
  std::vector<bool> drop(out.size(), false);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!is_annex(out[i])) {
      continue;
    }
    const Json &obj = json_member(out[i].notes, "obj_id");
    drop[i] = std::any_of(out.begin(), out.end(), [&](const TagNestingViolation &o) {
      return !is_annex(o) && json_member(o.notes, "obj_id") == obj &&
             o.parent_tag == out[i].parent_tag && o.tag == out[i].tag;
    });
  }
  std::vector<TagNestingViolation> kept;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!drop[i]) {
      kept.push_back(std::move(out[i]));
    }
  }

  // 8./9. Texts of elements and content items.
  std::map<int, std::set<int>> image_mcids; // per page, computed once
  size_t lookups = 0;
  for (auto &v : kept) {
    if (lookups >= TAG_NESTING_TEXT_LOOKUPS) {
      break;
    }
    const Json &obj_id = json_member(v.notes, "obj_id");
    const int obj = obj_id.is_number_integer() ? obj_id.get<int>() : 0;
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
    if (!v.page) {
      continue;
    }
    const int mcid = v.notes["content_mcid"].get<int>();
    auto it = image_mcids.find(*v.page);
    if (it == image_mcids.end()) {
      std::set<int> painting;
      pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
        painting = xobject_mcids_of_page(doc, *v.page);
      });
      it = image_mcids.emplace(*v.page, std::move(painting)).first;
    }
    ++lookups;
    if (it->second.count(mcid)) {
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
  return {{"available", false},
          {"violation_count", 0},
          {"subprocess_status", worker_status},
          {"violations", Json::array()}};
}

} // namespace zelvora::services
