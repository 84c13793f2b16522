/*
 * Decides the language of text in the tag tree with CLD2 and reports passages that differ from the
 * document's catalog language. language_confidences cuts a text to a size limit, makes it
 * well-formed UTF-8, asks the detector once and turns its top three answers into confidences for
 * five languages. detect_foreign_language_passages reads the catalog language from the metadata
 * diagnostics. It walks the tree without entering elements that have their own language and judges
 * each node's own text when it is long enough. Both first require detector_usable, a
 * once-per-process probe whose result is shared by all calls.
 */
#include "bmuv_language.hpp"

#include "bmuv_support.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdio> // the detector's header uses FILE without including it
#include <mutex>
#include <stdexcept>
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

namespace zelvora::services {

namespace bmuv {
namespace {

// Sample text in a finding is cut to this many characters by first_n_chars.
constexpr size_t kLanguageSampleChars = 160;
// Texts longer than this are judged by their beginning (a stored node text is far shorter).
constexpr size_t kLanguageMaxBytes = 1 << 20;

// Only these five languages map to a code; any other CLD2 language gives null and is dropped by
// language_confidences.
const char *language_code(CLD2::Language language) {
  switch (language) {
  case CLD2::GERMAN:
    return "de";
  case CLD2::ENGLISH:
    return "en";
  case CLD2::FRENCH:
    return "fr";
  case CLD2::SPANISH:
    return "es";
  case CLD2::ITALIAN:
    return "it";
  default:
    return nullptr;
  }
}

// Holds CLD2's top three languages with the percent of text each covers; unfilled slots stay
// UNKNOWN_LANGUAGE with 0 percent.
struct LanguageAnswer {
  CLD2::Language language[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE,
                                CLD2::UNKNOWN_LANGUAGE};
  int percent[3] = {0, 0, 0};
  bool reliable = false;
};

// `text` must be well-formed UTF-8 and shorter than INT_MAX bytes.
LanguageAnswer ask_detector(const std::string &text) {
  LanguageAnswer answer;
  // Empty hints, so the detector is not biased toward any language, encoding or domain.
  const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  double normalized[3] = {0, 0, 0};
  int text_bytes = 0;
  int valid_prefix = 0;
  // The third argument marks the text as plain text rather than HTML, and flags 0 asks for default
  // scoring. The byte count and valid-prefix outputs are not used. The int cast is why callers cap
  // the length.
  CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, &hints,
                                          0, answer.language, answer.percent, normalized, nullptr,
                                          &text_bytes, &answer.reliable, &valid_prefix);
  return answer;
}

// The detector's tables are compiled into the library; it is usable when it recognises a
// plain English sentence. Checked once per process: a detector that fails here stays off.
bool detector_usable() {
  static std::once_flag once;
  static bool usable = false;
  // call_once runs the probe exactly once even when several threads reach it together; later calls
  // return the stored result.
  std::call_once(once, [] {
    try {
      const LanguageAnswer probe = ask_detector(
          "The quick brown fox jumps over the lazy dog while the farmer watches from the "
          "window of his house and the children play in the garden behind the old barn.");
      usable = probe.language[0] == CLD2::ENGLISH;
    } catch (...) {
      usable = false;
    }
  });
  return usable;
}

// Reads sections.metadata_diagnostics.summary.metadata_summary.catalog_lang_value and reduces it
// to its folded primary subtag: "  DE-at " becomes "de". A value with no hyphen is kept whole
// after trimming and folding, and a non-string value gives an empty string.
std::string document_language(const Json &mvp_report) {
  const Json &value =
      json_member(json_member(json_member(json_member(json_member(mvp_report, "sections"),
                                                      "metadata_diagnostics"),
                                          "summary"),
                              "metadata_summary"),
                  "catalog_lang_value");
  if (!value.is_string()) {
    return {};
  }
  std::u32string lang(trim(std::u32string_view(to_u32(value.get<std::string>()))));
  std::transform(lang.begin(), lang.end(), lang.begin(), [](char32_t c) { return fold(c); });
  return to_utf8(lang.substr(0, lang.find(U'-')));
}

} // namespace
} // namespace bmuv

std::vector<LanguageConfidence> language_confidences(std::string_view text) {
  using namespace bmuv;
  std::vector<LanguageConfidence> out;
  if (!detector_usable()) {
    return out;
  }
  // Cutting at a byte count can split a multi-byte character, so the prefix is passed through
  // sanitize_utf8 before it reaches ask_detector, which requires well-formed UTF-8.
  const std::string clean = sanitize_utf8(text.substr(0, std::min(text.size(), kLanguageMaxBytes)));
  const LanguageAnswer answer = ask_detector(clean);
  for (int i = 0; i < 3; ++i) {
    const char *code = language_code(answer.language[i]);
    if (code && answer.percent[i] > 0) {
      // Example: a reliable answer of 97 percent English gives {"en", 0.97}. The same answer
      // marked unreliable gives {"en", 0.0}, which stays in the list but can never meet the
      // threshold.
      out.push_back({code, answer.reliable ? answer.percent[i] / 100.0 : 0.0});
    }
  }
  // stable_sort keeps CLD2's order among equal confidences, such as several 0.0 entries from an
  // unreliable answer.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto &a, const auto &b) { return a.confidence > b.confidence; });
  return out;
}

Json detect_foreign_language_passages(const Json &mvp_report) {
  using namespace bmuv;
  Json findings = Json::array();
  const Json *tree = report_tree(mvp_report);
  const std::string doc_language = document_language(mvp_report);
  // These early returns come before the usability check, so a report with nothing to judge never
  // fails on the detector. The throw below makes findings_section mark the section unavailable.
  if (!tree || doc_language.empty()) {
    return findings;
  }
  if (!detector_usable()) {
    throw std::runtime_error("Die Spracherkennung steht nicht zur Verfügung.");
  }
  walk_tree(*tree, [&](const TreePath &path) {
    const PathEntry &here = path.back();
    if (json_truthy(json_member(json_member(*here.node, "attributes"), "has_lang"))) {
      return false; // the element and everything in it has its own language
    }
    // Only the node's own text is judged; children are judged as separate nodes when the walk
    // reaches them.
    const std::string text = own_text_trimmed(*here.node);
    const size_t words = count_words(text);
    if (words < LANGUAGE_MIN_WORDS) {
      return true;
    }
    const std::vector<LanguageConfidence> guesses = language_confidences(text);
    // Example: with catalog language "de", a top guess of en at 0.97 is reported, while en at 0.6
    // or de at 0.99 is not.
    if (guesses.empty() || guesses.front().confidence < LANGUAGE_MIN_CONFIDENCE ||
        guesses.front().language == doc_language) {
      return true;
    }
    Json f = Json::object();
    f["page"] = page_json(here.page);
    f["detected_language"] = guesses.front().language;
    f["doc_language"] = doc_language;
    // Rounded to two places with ties to even, as the stored reports do.
    f["confidence"] = round_to(guesses.front().confidence, 2);
    f["word_count"] = words;
    f["tag"] = here.type;
    f["sample_text"] = first_n_chars(text, kLanguageSampleChars);
    findings.push_back(std::move(f));
    return true;
  });
  return findings;
}

} // namespace zelvora::services
