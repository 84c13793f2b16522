#pragma once
// Tag nesting: every structure element that stands in a parent it must not stand in, after
// the parent–child matrix of ISO 32000-2 Annex L and the rules of
// app/rules/profiles/tag_nesting_rules.yaml. Reads the raw structure tree (object numbers,
// marked-content kids), custom types mapped through the role map.

#include "util/json.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvora::services {

struct TagNestingViolation {
  std::string rule_id;
  std::string matterhorn_ref;
  std::string description_de;
  std::string repair_de;
  std::string title_de;
  std::optional<int> page;
  std::string tag;
  std::optional<std::string> tag_role;
  std::optional<std::string> parent_tag;
  std::optional<std::string> parent_role;
  std::string structure_path;
  std::optional<std::string> element_text;
  Json notes =
      Json::object(); // obj_id; for content items content_kind, content_mcid, content_is_image
  std::string source_standard = "ISO 32000-2";
  std::string source_ref = "Annex L (Eltern-Kind-Containment-Matrix)";

  // The violation as the report section writes it (without `notes`).
  Json to_section_json() const;
};

struct TagNestingRule {
  std::string id;
  std::string matterhorn_ref;
  std::string title_de;
  std::string description_de;
  std::string repair_de;
  enum class Kind {
    allowed_only_in,           // `tag` only below a parent of `tags`
    forbidden_ancestor_in_set, // a type of `tags` never below an ancestor of `other`
    children_must_be_in_set,   // the element kids of `tag` are of `tags`
    no_direct_content_item,    // a type of `tags` holds no marked content directly
    none                       // an unknown pattern type: tests nothing
  };
  Kind kind = Kind::none;
  std::string tag;
  std::set<std::string> tags;  // allowed_parents, tags, allowed_children as the type needs
  std::set<std::string> other; // forbidden_ancestor_set
};

struct TagNestingRules {
  std::vector<TagNestingRule> rules;
  std::map<std::string, std::set<std::string>> forbidden_children; // Annex L ∅ pairs
  std::string annex_source_standard = "ISO 32000-2:2020 Annex L";
};

// Thrown when a rules file is missing, unreadable or holds no rules: the check cannot run,
// which must never read as "no violations".
struct TagNestingRulesError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char *TAG_NESTING_RULES_FILE = "tag_nesting_rules.yaml";
inline constexpr const char *ANNEX_L_PAIRS_FILE = "annex_l_forbidden_pairs.yaml";
inline constexpr size_t TAG_NESTING_TEXT_LOOKUPS = 2000;
inline constexpr size_t TAG_NESTING_RULE_DIRS = 4; // rule folders kept read

// The rules of `dir` (default: the shipped app/rules/profiles), read once per process while
// kept among the last TAG_NESTING_RULE_DIRS folders asked for.
std::shared_ptr<const TagNestingRules>
load_tag_nesting_rules(const std::filesystem::path &dir = {});

// The violations in walk order. A cyclic or deep tree is cut short with a warning.
std::vector<TagNestingViolation> validate_tag_nesting(const std::string &pdf_path,
                                                      const TagNestingRules &rules,
                                                      std::vector<std::string> *warnings = nullptr);

// The section `tag_nesting_validation` of a finished run.
Json tag_nesting_section(const std::vector<TagNestingViolation> &violations);
// The section when the check could not run ("error" or "timeout").
Json unavailable_tag_nesting_section(const std::string &worker_status);

} // namespace zelvora::services
