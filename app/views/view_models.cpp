/*
 * Converts the findings, overview and structure view models into Json and checks each field on the
 * way. Each to_json validates its own fields with small helpers that throw ViewModelError with a
 * German message naming the field. So a record with an empty required string, a value outside its
 * allowed list, a number below its minimum or an over-long label produces no result. Nested
 * records and record lists go through their own to_json, so the check covers the whole tree. The
 * structure tree is built with an explicit stack instead of recursion.
 */
#include "view_models.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace zelvora::services {

namespace {

// Only an exact, case-sensitive string match passes. The value is returned so callers can write it
// straight into the Json. The error message lists every allowed value through quoted_list.
const std::string &one_of(const std::string &value, const std::vector<std::string> &allowed,
                          const char *field) {
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    throw ViewModelError(std::string(field) + ": '" + value + "' ist kein zulässiger Wert (" +
                         quoted_list(allowed) + ")");
  }
  return value;
}

// Only the empty string is rejected; a string of spaces passes.
const std::string &required(const std::string &value, const char *field) {
  if (value.empty()) {
    throw ViewModelError(std::string(field) + ": Pflichtfeld fehlt");
  }
  return value;
}

// The minimum itself is allowed: with minimum 1, page 1 passes and page 0 throws "0 ist kleiner
// als 1".
long long at_least(long long value, long long minimum, const char *field) {
  if (value < minimum) {
    throw ViewModelError(std::string(field) + ": " + std::to_string(value) + " ist kleiner als " +
                         std::to_string(minimum));
  }
  return value;
}

// Length is counted with utf8_length rather than std::string::size, and the limit is inclusive:
// with 200, a 200-character label passes and 201 throws. An absent value becomes null without a
// check.
Json text_at_most(const std::optional<std::string> &value, size_t max_chars, const char *field) {
  if (value && utf8_length(*value) > max_chars) {
    throw ViewModelError(std::string(field) + ": länger als " + std::to_string(max_chars) +
                         " Zeichen");
  }
  return json_or_null(value);
}

// An absent value is written as null; only a present value must be in the allowed list.
Json optional_one_of(const std::optional<std::string> &value,
                     const std::vector<std::string> &allowed, const char *field) {
  return value ? Json(one_of(*value, allowed, field)) : Json(nullptr);
}

// Each element is converted by its own to_json, so a validation error in any item aborts the whole
// list and everything above it.
template <class T> Json list(const std::vector<T> &items) {
  Json out = Json::array();
  for (const T &item : items) {
    out.push_back(item.to_json());
  }
  return out;
}

// An absent record becomes null, so its fields are not validated.
template <class T> Json optional_record(const std::optional<T> &value) {
  return value ? value->to_json() : Json(nullptr);
}

Json ints(const std::vector<int> &values) {
  Json out = Json::array();
  for (const int v : values) {
    out.push_back(v);
  }
  return out;
}

} // namespace

// Both the standard and the reference must be non-empty.
Json StandardRef::to_json() const {
  return {{"standard", required(standard, "StandardRef.standard")},
          {"ref", required(ref, "StandardRef.ref")}};
}

// The page is optional, but when present it must be 1 or more. The bbox is written as a
// four-number array in its stored order, or null when absent.
Json FindingLocation::to_json() const {
  if (page) {
    at_least(*page, 1, "FindingLocation.page");
  }
  Json box = nullptr;
  if (bbox) {
    box = Json::array({(*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]});
  }
  return {{"page", json_or_null(page)},
          {"font_sample", json_or_null(font_sample)},
          {"detail", json_or_null(detail)},
          {"hint", json_or_null(hint)},
          {"bbox", box},
          {"preview_url", json_or_null(preview_url)}};
}

// The German verdict texts are written as they are; only the three optional notes can become null.
Json ExtraCheckVerdict::to_json() const {
  return {{"verdict_de", verdict_de},
          {"beleg_de", beleg_de},
          {"dach_tab_de", dach_tab_de},
          {"dach_warning_de", dach_warning_de},
          {"quelle_de", json_or_null(quelle_de)},
          {"ua2_hinweis_de", json_or_null(ua2_hinweis_de)},
          {"methodik_hinweis_de", json_or_null(methodik_hinweis_de)}};
}

// The visibility profiles and sub-aspects are checked before any key is written. Then the fields
// are validated in key order, and the first failing one throws. A count of 0 is allowed here.
Json FindingItem::to_json() const {
  Json visibility = Json::array();
  for (const std::string &p : profile_visibility) {
    visibility.push_back(one_of(p, PROFILES, "FindingItem.profile_visibility"));
  }
  Json aspects = Json::array();
  // Sub-aspects are passed through unchanged, but each one must be a Json object; an array or a
  // string throws.
  for (const Json &a : sub_aspects) {
    if (!a.is_object()) {
      throw ViewModelError("FindingItem.sub_aspects: Eintrag ist keine Zuordnung");
    }
    aspects.push_back(a);
  }
  Json out = Json::object();
  out["id"] = required(id, "FindingItem.id");
  out["severity"] = one_of(severity, FINDING_SEVERITY, "FindingItem.severity");
  out["severity_label"] = required(severity_label, "FindingItem.severity_label");
  out["section"] = section;
  out["subsection"] = json_or_null(subsection);
  out["title"] = required(title, "FindingItem.title");
  out["description"] = json_or_null(description);
  out["repair_hint"] = json_or_null(repair_hint);
  out["count"] = at_least(count, 0, "FindingItem.count");
  out["belegklasse"] = one_of(belegklasse, BELEGKLASSE, "FindingItem.belegklasse");
  out["standards"] = list(standards);
  out["extra_verdict"] = optional_record(extra_verdict);
  out["profile_visibility"] = std::move(visibility);
  out["not_in_dach"] = not_in_dach;
  out["strict_only"] = strict_only;
  out["category"] = json_or_null(category);
  // The two labels have different caps: 200 characters for the condition label and 120 for the
  // empty-state label.
  out["required_if_label"] = text_at_most(required_if_label, 200, "FindingItem.required_if_label");
  out["no_elements_label"] = text_at_most(no_elements_label, 120, "FindingItem.no_elements_label");
  out["locations"] = list(locations);
  // The scope must be exactly "local" or "document"; an empty scope is rejected too.
  out["scope"] = one_of(scope, {"local", "document"}, "FindingItem.scope");
  out["scope_note"] = json_or_null(scope_note);
  out["ignored_reason"] = json_or_null(ignored_reason);
  out["ignored_at"] = json_or_null(ignored_at);
  out["is_currently_automated"] = is_currently_automated;
  out["sub_aspects"] = std::move(aspects);
  // An absent manual status becomes null. A present one must be passed, failed or not_applicable.
  out["manual_status"] = optional_one_of(manual_status, {"passed", "failed", "not_applicable"},
                                         "FindingItem.manual_status");
  out["manual_comment"] = json_or_null(manual_comment);
  return out;
}

// The section id must be one of FINDINGS_SECTION_IDS, and every item in it is fully validated
// through FindingItem::to_json.
Json FindingsSection::to_json() const {
  return {{"section", one_of(section, FINDINGS_SECTION_IDS, "FindingsSection.section")},
          {"items", list(items)}};
}

Json PacDifferenceNote::to_json() const {
  return {{"id", required(id, "PacDifferenceNote.id")},
          {"title_de", title_de},
          {"standard_program_de", standard_program_de},
          {"why_de", why_de},
          {"source_de", source_de}};
}

// The counters are copied without any consistency check against the sections or against each
// other.
Json FindingsViewModel::to_json() const {
  Json out = Json::object();
  out["active_profile"] = one_of(active_profile, PROFILES, "FindingsViewModel.active_profile");
  out["active_profile_label"] = active_profile_label;
  out["manual_profile_label"] = json_or_null(manual_profile_label);
  out["total_finding_types"] = total_finding_types;
  out["total_instances"] = total_instances;
  out["error_count"] = error_count;
  out["hint_count"] = hint_count;
  out["open_count"] = open_count;
  out["sections"] = list(sections);
  out["pac_difference_notes"] = list(pac_difference_notes);
  out["ignored_items"] = list(ignored_items);
  return out;
}

Json LevelRequirementRow::to_json() const {
  return {{"key", required(key, "LevelRequirementRow.key")},
          {"label", label},
          {"status", status},
          {"status_label", status_label},
          {"severity", one_of(severity, {"error", "hint"}, "LevelRequirementRow.severity")},
          {"rationale", json_or_null(rationale)}};
}

// The level range is inclusive on both ends, 1 to 4; 0 or 5 throws.
Json QualityLevel::to_json() const {
  if (level < 1 || level > 4) {
    throw ViewModelError("QualityLevel.level: " + std::to_string(level) +
                         " liegt nicht zwischen 1 und 4");
  }
  return {{"level", level},
          {"title", title},
          {"description", description},
          {"status", one_of(status, STUFE_STATUS, "QualityLevel.status")},
          {"next_step_hint", json_or_null(next_step_hint)},
          {"requirements", list(requirements)}};
}

// Both the profile and its status are checked against their allowed lists; the extra findings
// count is not checked.
Json AlternativeProfileStatus::to_json() const {
  return {{"profile", one_of(profile, PROFILES, "AlternativeProfileStatus.profile")},
          {"profile_label", profile_label},
          {"status", one_of(status, PDFUA_STATUS, "AlternativeProfileStatus.status")},
          {"status_label", status_label},
          {"extra_findings_count", extra_findings_count}};
}

// Only the file name is required. The page count, language and size are written unchecked.
Json FileMeta::to_json() const {
  return {{"file_name", required(file_name, "FileMeta.file_name")},
          {"title", json_or_null(title)},
          {"pages", pages},
          {"language", language},
          {"tagged", tagged},
          {"tag_count", tag_count},
          {"size_kb", size_kb},
          {"checked_at", json_or_null(checked_at)}};
}

// The sampled page numbers are written as plain integer arrays, in their stored order.
Json PdfHealth::to_json() const {
  return {{"loadable", loadable},
          {"reason", json_or_null(reason)},
          {"sample_pages_rendered", ints(sample_pages_rendered)},
          {"sample_pages_failed", ints(sample_pages_failed)},
          {"pdf_reader_status", json_or_null(pdf_reader_status)},
          {"pdf_reader_reason", json_or_null(pdf_reader_reason)},
          {"decode_warnings", decode_warnings}};
}

Json WcagStatus::to_json() const {
  return {{"enabled", enabled},
          {"conform", conform},
          {"fail_count", fail_count},
          {"status_label", status_label},
          {"caveat", caveat}};
}

Json FindingsSummary::to_json() const {
  return {{"total_finding_types", total_finding_types},
          {"total_instances", total_instances},
          {"errors", errors},
          {"hints", hints},
          {"open_unclassified", open_unclassified}};
}

// Conversion stops at the first failing check. The status and profile checks run first; file_meta
// and the quality levels follow.
Json OverviewViewModel::to_json() const {
  Json out = Json::object();
  out["pdfua_status"] = one_of(pdfua_status, PDFUA_STATUS, "OverviewViewModel.pdfua_status");
  out["pdfua_status_label"] = pdfua_status_label;
  out["pdfua_status_caveat"] = json_or_null(pdfua_status_caveat);
  out["active_profile"] = one_of(active_profile, PROFILES, "OverviewViewModel.active_profile");
  out["active_profile_label"] = active_profile_label;
  out["alternative_profile_status"] = optional_record(alternative_profile_status);
  out["file_meta"] = file_meta.to_json();
  // Level 4 has its own slot. quality_levels may hold any level except 4, and a present level_4
  // must carry level 4. For example, a level-4 entry inside the list throws even when level_4 is
  // empty.
  for (const QualityLevel &level : quality_levels) {
    if (level.level == 4) {
      throw ViewModelError("OverviewViewModel.quality_levels: Stufe 4 gehört in level_4");
    }
  }
  if (level_4 && level_4->level != 4) {
    throw ViewModelError("OverviewViewModel.level_4: Stufe " + std::to_string(level_4->level));
  }
  out["quality_levels"] = list(quality_levels);
  out["level_4"] = optional_record(level_4);
  out["findings_summary"] = findings_summary.to_json();
  out["wcag_status"] = optional_record(wcag_status);
  out["pdf_health"] = optional_record(pdf_health);
  out["engine_available"] = engine_available;
  out["engine_unavailable_reason"] = json_or_null(engine_unavailable_reason);
  // A non-null engine object must have a name of "verapdf" or "builtin". A name that is not a
  // string is checked as an empty string and so rejected. The result of the check is discarded,
  // and the object is written unchanged.
  if (!validator_engine.is_null()) {
    one_of(json_member(validator_engine, "name").is_string()
               ? validator_engine["name"].get<std::string>()
               : "",
           {"verapdf", "builtin"}, "OverviewViewModel.validator_engine.name");
  }
  out["validator_engine"] = validator_engine;
  // Unlike the other optional fields, a null value here leaves the key out entirely instead of
  // writing null.
  if (!pdfua2_status.is_null()) {
    out["pdfua2_status"] = pdfua2_status; // only for documents that declare PDF/UA-2
  }
  return out;
}

// Only the name must be non-empty; the attribute value is written as it is.
Json NodeAttribute::to_json() const {
  return {{"name", required(name, "NodeAttribute.name")}, {"value", value}};
}

Json NodeMarker::to_json() const {
  return {{"severity", one_of(severity, NODE_MARKER_SEVERITY, "NodeMarker.severity")},
          {"severity_label", severity_label},
          {"title", title},
          {"finding_id", json_or_null(finding_id)}};
}

Json StructureNode::to_json() const {
  // Children are written into their parent's "children" list as they are finished, with an
  // explicit stack instead of recursion.
  const auto shallow = [](const StructureNode &node) {
    Json out = Json::object();
    out["id"] = required(node.id, "StructureNode.id");
    out["tag"] = required(node.tag, "StructureNode.tag");
    out["page"] = json_or_null(node.page);
    out["text_preview"] = json_or_null(node.text_preview);
    out["attributes"] = list(node.attributes);
    out["marker"] = optional_record(node.marker);
    out["image_xobject"] = json_or_null(node.image_xobject);
    out["misplaced_image"] = node.misplaced_image;
    out["children"] = Json::array();
    // Each content sequence entry must be a Json object; an absent sequence becomes null rather
    // than an empty array.
    if (node.content_seq) {
      Json seq = Json::array();
      for (const Json &item : *node.content_seq) {
        if (!item.is_object()) {
          throw ViewModelError("StructureNode.content_seq: Eintrag ist keine Zuordnung");
        }
        seq.push_back(item);
      }
      out["content_seq"] = std::move(seq);
    } else {
      out["content_seq"] = nullptr;
    }
    return out;
  };
  // Each frame holds a node, its Json so far, and the index of the next child still to visit.
  struct Frame {
    const StructureNode *node;
    Json json;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({this, shallow(*this)});
  // Trace for a root with children A and B: push root, push A, A has no children and is appended
  // to root, push B, B is appended, root is done and returned. Children keep their order, and
  // depth is limited by heap memory instead of the call stack.
  for (;;) {
    Frame &top = stack.back();
    if (top.next < top.node->children.size()) {
      const StructureNode &child = top.node->children[top.next++];
      stack.push_back({&child, shallow(child)});
      continue;
    }
    // A finished node is moved into its parent's children array. The node popped last is the root,
    // which is returned.
    Json done = std::move(top.json);
    stack.pop_back();
    if (stack.empty()) {
      return done;
    }
    stack.back().json["children"].push_back(std::move(done));
  }
}

// Converting the root validates the whole tree; truncated_at becomes null when absent.
Json StructureViewModel::to_json() const {
  Json out = Json::object();
  out["active_profile"] = one_of(active_profile, PROFILES, "StructureViewModel.active_profile");
  out["active_profile_label"] = active_profile_label;
  out["file_name"] = required(file_name, "StructureViewModel.file_name");
  out["total_nodes"] = total_nodes;
  out["nodes_with_findings"] = nodes_with_findings;
  out["root"] = root.to_json();
  out["truncated"] = truncated;
  out["truncated_at"] = json_or_null(truncated_at);
  return out;
}

} // namespace zelvora::services
