#pragma once
// Texts shown beside a finding's location: samples of a font on a page, the text around an
// unreadable run, the start and end of a page, and the text of an annotation.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::pdf {

inline constexpr size_t SAMPLE_MAX_CHARS = 80;
inline constexpr int CONTEXT_RUN_LIMIT = 3;
inline constexpr size_t CONTEXT_MAX_CHARS = 60;

// At least three letters remain once non-printable characters are removed.
bool is_readable_text(std::string_view text);

// (font name, text) of every text run of the page in drawing order.
std::vector<std::pair<std::string, std::string>> page_runs(const std::string &pdf_path,
                                                           int page_1based);
std::map<std::string, std::string> page_font_samples(const std::string &pdf_path, int page_1based);
std::optional<std::string> find_font_sample(const std::string &pdf_path, int page_1based,
                                            const std::string &font_name);
std::optional<std::string> find_font_context(const std::string &pdf_path, int page_1based,
                                             const std::string &font_name);
std::optional<std::string> find_any_page_text(const std::string &pdf_path, int page_1based);

// "pages[3]/annots[11]" -> 11.
std::optional<int> parse_annots_index(std::string_view hint);
// The readable text of the index-th (0-based) annotation of a page.
std::optional<std::string> resolve_annotation_text(const std::string &pdf_path, int page_1based,
                                                   int annotation_index);

} // namespace zelvora::pdf
