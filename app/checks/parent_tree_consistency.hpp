#pragma once
// Parent-tree consistency: the parent tree (content -> structure) must agree with the
// structure tree (structure -> content), the number tree must be well formed, no object may
// carry both /StructParent and /StructParents, every marked-content reference needs a page,
// and every element's /P must name its actual parent.

#include "pdf/document.hpp"
#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr const char *STANDARD_REF = "ISO 32000-2 §14.7.5.4 (= ISO 32000-1 §14.7.4.4)";
inline constexpr const char *STANDARD_REF_NEXTKEY = "ISO 32000-2 §14.7.5.4 (ParentTreeNextKey)";
inline constexpr const char *STANDARD_REF_NUMTREE = "ISO 32000-2 §7.9.7 (Number trees, Tab. 37)";
inline constexpr const char *STANDARD_REF_TAB359 = "ISO 32000-2 §14.7.5.4 (Tab. 359)";
inline constexpr const char *STANDARD_REF_PG =
    "ISO 32000-1 §14.7 (StructElem /Pg für Marked Content)";
inline constexpr const char *STANDARD_REF_P =
    "ISO 32000-1 §14.7.2 (StructElem /P = unmittelbares Elternelement)";

struct AnalysisFinding {
  std::string key;
  std::string status = "error";
  std::optional<std::string> matterhorn_id;
  std::string source = "parent_tree_consistency_check";
  std::string finding_type = "Fehler";
  std::string confidence = "high";
  std::optional<std::string> source_reference, tag_path, attribute;
  std::optional<int> page;
  std::optional<std::string> structure_type;
  std::string message_de;
  std::string repair_hint_de;
  bool requires_manual_review = false;
  std::string related_standard;
  std::string related_quality_level = "Stufe 4";
};

struct ParentBackrefFinding {
  std::string structure_type;
  std::optional<int> page;
  std::string reason = "wrong_target";
  Json notes = Json::object();
};

std::vector<ParentBackrefFinding> collect_parent_backref_findings(const pdf::Document &doc);
std::vector<ParentBackrefFinding> check_parent_backref_consistency(const std::string &pdf_path);

std::vector<AnalysisFinding> run_parent_tree_consistency_checks(const pdf::Document &doc,
                                                                std::optional<int> pdfua_part = {});

// The section `parent_tree_findings` for the file (the shared document of the process).
Json parent_tree_section(const std::string &pdf_path);

} // namespace zelvora::services
