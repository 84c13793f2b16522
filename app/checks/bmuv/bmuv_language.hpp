#pragma once
// Passages in another language than the document's that carry no language of their own (/Lang),
// found by a statistical language detector (CLD2) restricted to German, English, French,
// Spanish and Italian.

#include "util/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services {

// Shorter texts are not judged.
inline constexpr size_t LANGUAGE_MIN_WORDS = 30;
// Lowest confidence that counts as a detected language.
inline constexpr double LANGUAGE_MIN_CONFIDENCE = 0.85;

struct LanguageConfidence {
  std::string language; // "de", "en", "fr", "es" or "it"
  double confidence = 0;
};

// Confidence per language for a text, most confident first, only the five languages above.
// CLD2 answers with the share of the text (in percent) that each of its top three languages
// covers and with one flag that says whether its answer is reliable (the top language clearly
// ahead of the next, judged by text length and score). The confidence is that share / 100 when
// the answer is reliable, and 0 when it is not, so that only a reliable detection covering at
// least 85 % of the text reaches LANGUAGE_MIN_CONFIDENCE. On real paragraphs of 30 to 50 words
// a text in one language scores 0.99 and a text half in another language 0.6 / 0.4.
// Empty when the detector cannot be used.
std::vector<LanguageConfidence> language_confidences(std::string_view text);

// Findings {page, detected_language, doc_language, confidence, word_count, tag, sample_text} for
// texts of at least 30 words outside any element with its own /Lang whose detected language
// differs from the catalog's /Lang. No catalog language or no tree: no findings.
Json detect_foreign_language_passages(const Json &mvp_report);

} // namespace zelvora::services
