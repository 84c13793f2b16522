/*
 * Builds the reviewer hints for the artifact section from two independent sources: artifact
 * regions in page bodies, grouped per page, and repeated running content listed in the report.
 * find_artifact_correctness_findings runs the PDF half first and the report half second, then
 * drops findings that have neither a page nor visible text. s1_artifacts_correctness_section turns
 * the findings into JSON maps and reports the section as unavailable on any exception.
 */
#include "artifacts_correctly_marked.hpp"

#include "aid_text.hpp"
#include "checks/extra_checks/artifact_in_body.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"

#include <map>
#include <set>

namespace zelvora::services {

namespace {

constexpr size_t kArtExcerptWhole = 80;
constexpr size_t kArtExcerptHead = 48;
constexpr size_t kArtExcerptTail = 24;
// Running samples longer than 120 code points keep 119 plus the one-character ellipsis, so a
// running excerpt never exceeds 120.
constexpr size_t kArtRunningChars = 120;
constexpr size_t kArtRunningKept = 119;

constexpr const char *kArtContentReason =
    "Auf dieser Seite ist Text als Artifact getaggt – ein Screenreader liest ihn nicht vor. "
    "Bitte sichten, ob es echter Inhalt ist (dann Artifact-Markierung entfernen) oder ein "
    "legitimes Schmuck-/Wiederhol-Element.";
constexpr const char *kArtRunningReason =
    "Wiederholter Kopf-/Fußzeilen-Text ist nicht als Artifact markiert – sollte vom Screenreader "
    "nicht vorgelesen werden.";

// Collects the regions of one page: previews holds their text in arrival order, and count says how
// many regions were merged.
struct ArtPageRegions {
  int page = 0;
  std::string previews; // joined by one space
  int count = 0;
};

// Findings from the artifact regions in the body of each page; nothing when the file cannot
// be read.
std::vector<ArtifactFinding> art_content_findings(const std::string &pdf_path) {
  std::vector<ArtifactFinding> out;
  if (pdf_path.empty()) {
    return out;
  }
  try {
    // pages keeps first-appearance order for the output, while index maps a page number to its
    // slot, so regions of one page that arrive apart still merge. Regions on pages 5, 2, 5 give
    // two findings: page 5 with count 2, then page 2.
    std::vector<ArtPageRegions> pages; // in order of first appearance
    std::map<int, size_t> index;
    for (const ArtifactInBodyFinding &region : check_artifact_in_body(pdf_path)) {
      const auto [it, fresh] = index.emplace(region.page, pages.size());
      if (fresh) {
        pages.push_back({region.page, "", 0});
      }
      ArtPageRegions &group = pages[it->second];
      group.previews += (group.count == 0 ? "" : " ") + region.text_preview;
      ++group.count;
    }
    if (pages.empty()) {
      return out;
    }
    // Only pages that have regions are passed to the decoder, so the rest of the document is not
    // decoded.
    std::set<int> wanted;
    for (const ArtPageRegions &group : pages) {
      wanted.insert(group.page);
    }
    const std::map<int, std::string> decoded = artifact_text_by_page(pdf_path, wanted);
    for (const ArtPageRegions &group : pages) {
      const std::string collapsed = pdf::collapse_whitespace(group.previews);
      const auto text = decoded.find(group.page);
      // Decoded artifact text is preferred for the excerpt; decoded text that collapses to nothing
      // falls back to the joined previews. char_count always measures the previews.
      const bool has_decoded =
          text != decoded.end() && !pdf::collapse_whitespace(text->second).empty();
      ArtifactFinding f;
      f.kind = "content_as_artifact";
      f.page = group.page;
      f.text_excerpt = shorten_artifact_excerpt(has_decoded ? text->second : group.previews);
      f.reason_de = kArtContentReason;
      f.detail = {{"region_count", group.count}, {"char_count", utf8_length(collapsed)}};
      out.push_back(std::move(f));
    }
  } catch (const std::exception &) {
    out.clear(); // a failure of the PDF half gives none of its findings
  }
  return out;
}

std::vector<ArtifactFinding> art_running_findings(const Json &mvp_report) {
  std::vector<ArtifactFinding> out;
  const Json &findings =
      json_member(json_member(json_member(mvp_report, "sections"), "bmuv_repeated_running_content"),
                  "findings");
  if (!findings.is_array()) {
    return out;
  }
  for (const Json &item : findings) {
    ArtifactFinding f;
    f.kind = "running_content_not_artifact";
    // A missing or non-integer first_page leaves the page unset.
    if (const Json &page = json_member(item, "first_page"); page.is_number_integer()) {
      f.page = page.get<int>();
    }
    const Json &sample = json_member(item, "sample_text");
    f.text_excerpt = sample.is_string() ? aid_trim_cut(sample.get<std::string>(), kArtRunningChars,
                                                       kArtRunningKept, U"…")
                                        : "";
    f.reason_de = kArtRunningReason;
    f.detail = {{"source", "bmuv_repeated_running_content"}};
    out.push_back(std::move(f));
  }
  return out;
}

} // namespace

std::string shorten_artifact_excerpt(std::string_view text) {
  // A text of 100 code points keeps its first 48 and last 24. The head is cut back to its last
  // space so it ends on a whole word, and the tail is cut forward past its first space so it
  // starts on one. A head or tail without a space is kept as it is.
  const std::u32string collapsed = utf8_to_u32(pdf::collapse_whitespace(text));
  if (collapsed.size() <= kArtExcerptWhole) {
    return u32_to_utf8(collapsed);
  }
  std::u32string head = collapsed.substr(0, kArtExcerptHead);
  if (const size_t space = head.rfind(U' '); space != std::u32string::npos) {
    head.resize(space);
  }
  std::u32string tail = collapsed.substr(collapsed.size() - kArtExcerptTail);
  if (const size_t space = tail.find(U' '); space != std::u32string::npos) {
    tail.erase(0, space + 1);
  }
  return u32_to_utf8(head + U" … " + tail);
}

std::vector<ArtifactFinding>
find_artifact_correctness_findings(const std::vector<ElementRecord> & /*elements*/,
                                   const Json &mvp_report, const std::string &pdf_path) {
  std::vector<ArtifactFinding> out;
  // A finding is dropped only when it has no page and its excerpt is blank after trimming.
  const auto keep = [&](std::vector<ArtifactFinding> found) {
    for (ArtifactFinding &f : found) {
      if (f.page || !aid_trim_utf8(f.text_excerpt).empty()) {
        out.push_back(std::move(f));
      }
    }
  };
  keep(art_content_findings(pdf_path));
  keep(art_running_findings(mvp_report));
  return out;
}

Json finding_to_dict(const ArtifactFinding &finding) {
  return {{"rule_id", "S1-MAN-2c"},
          {"title_de", "Artefakte korrekt markiert (Verdacht)"},
          {"kind", finding.kind},
          {"page", json_or_null(finding.page)},
          {"text_excerpt", finding.text_excerpt},
          {"reason_de", finding.reason_de},
          {"severity", "hint"},
          {"belegklasse", "vermutet"},
          {"detail", finding.detail}};
}

Json s1_artifacts_correctness_section(const std::vector<ElementRecord> &elements,
                                      const Json &mvp_report, const std::string &pdf_path) {
  try {
    Json findings = Json::array();
    for (const ArtifactFinding &f :
         find_artifact_correctness_findings(elements, mvp_report, pdf_path)) {
      findings.push_back(finding_to_dict(f));
    }
    const size_t count = findings.size();
    return {{"available", true}, {"finding_count", count}, {"findings", std::move(findings)}};
  } catch (const std::exception &) {
    return {{"available", false}, {"finding_count", 0}, {"findings", Json::array()}};
  }
}

} // namespace zelvora::services
