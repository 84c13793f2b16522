// Reading a PDF's structure tree into the tag-tree model: the steps in order (role and class
// maps, tree building, text phase). The steps live in tag_tree_*.cpp.

#include "tag_tree.hpp"

#include "document_cache.hpp"
#include "tag_tree_internal.hpp"

#include <algorithm>
#include <utility>

namespace zelvora::pdf {

namespace {

using tag_tree_internal::Clock;

// Fills `result` step by step. Each early return leaves complete false, and a catalog without
// /StructTreeRoot is a success with no tree.
void extract_from_document(const Document &doc, const ExtractionOptions &options,
                           ExtractionResult &result) {
  const Object root_ref = doc.trailer().get("Root");
  if (!root_ref.is_dict()) {
    // A missing /Root and a non-dictionary /Root get different messages; ok stays false in both
    // cases.
    result.error = root_ref.is_null() ? "PDF-Katalog nicht zugreifbar: /Root fehlt"
                                      : "PDF-Katalog ist kein Dictionary.";
    return;
  }
  if (!root_ref.has("StructTreeRoot")) {
    result.ok = true;
    return;
  }
  const Object str = root_ref.get("StructTreeRoot");
  if (!str.is_dict()) {
    result.error = "/StructTreeRoot ist kein Dictionary.";
    return;
  }
  result.has_struct_tree_root = true;
  // A root without /K counts as ok with a warning and no tree; text_truncated stays unset because
  // the text phase never ran.
  if (!str.has("K")) {
    result.ok = true;
    result.warnings.push_back("StructTreeRoot ohne /K - leerer Strukturbaum");
    return;
  }
  std::vector<std::string> class_warnings;
  const RoleMap roles = RoleMap::read(str);
  result.class_map = read_class_map(str, class_warnings);
  BuildResult built = build_structure_tree_from_k(str.get("K"), options.max_depth,
                                                  options.max_nodes, &doc, roles, result.class_map);
  result.tree = std::move(built.tree);
  result.node_count = built.node_count;
  // Warnings are appended in a fixed order: role map, class map, then tree building, with the text
  // phase's own warnings added later.
  for (const std::vector<std::string> *list :
       {&roles.warnings(), &std::as_const(class_warnings), &std::as_const(built.warnings)}) {
    result.warnings.insert(result.warnings.end(), list->begin(), list->end());
  }
  std::optional<Clock::time_point> deadline;
  // A negative budget clamps to zero, putting the deadline at the current time; an absent budget
  // sets no deadline at all.
  if (options.text_budget_s) {
    deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, *options.text_budget_s)));
  }
  if (result.tree) {
    const tag_tree_internal::TextPhaseResult phase =
        tag_tree_internal::attach_texts(doc, deadline, built.stream_mcids, result.tree->root);
    result.text_truncated = phase.truncated;
    result.warnings.insert(result.warnings.end(), phase.warnings.begin(), phase.warnings.end());
    if (phase.truncated) {
      // Nothing loads the rest later: the warning must not promise it.
      result.warnings.push_back("Text-Vorschau unvollstaendig (grosses Dokument) – nicht alle "
                                "Textauszuege konnten im Zeitbudget gelesen werden.");
    }
  } else {
    // With no tree built, the text phase counts as having run and not been cut short.
    result.text_truncated = false;
  }
  result.complete = true;
  result.ok = true;
}

} // namespace

ExtractionResult extract_structure_tree_from_pdf(const std::string &pdf_path,
                                                 const ExtractionOptions &options) {
  ExtractionResult result;
  result.pdf_path = pdf_path;
  // The document is the one the other checks of this process share.
  OpenError error;
  // The extraction runs inside the callback against the shared document; a failure to open is
  // reported through `error` and a false return.
  const bool opened = with_document_or_throw(
      pdf_path, [&](const Document &doc) { extract_from_document(doc, options, result); }, &error);
  if (!opened) {
    // Only not_found gets its own message; every other open failure reports error.reason.
    result.error = error.kind == OpenError::Kind::not_found
                       ? "PDF-Datei nicht gefunden: " + pdf_path
                       : "PDF konnte nicht gelesen werden: " + error.reason;
  }
  return result;
}

} // namespace zelvora::pdf
