#pragma once
// For findings about content items: the kind of a content item (text, image, path) inside a
// marked-content sequence, and a text snippet near an MCID.

#include <optional>
#include <string>
#include <string_view>

namespace zelvora::pdf {

// "contentItem[0]{mcid:2}" -> 2; "contentItem[0]{mcid:2}" -> 0 for the item index.
std::optional<int> parse_mcid_from_hint(std::string_view hint);
std::optional<int> parse_contentitem_index_from_hint(std::string_view hint);

// The kind of the item-th content item of the sequence with this MCID (consecutive equal
// kinds merged): "text", "image", "path", or nothing.
std::optional<std::string> extract_contentitem_type(const std::string &pdf_path, int page_1based,
                                                    int mcid, int item_index);
// The dominant kind of the sequence: text, else image, else path.
std::optional<std::string> extract_content_type_for_mcid(const std::string &pdf_path,
                                                         int page_1based, int mcid);
// The MCID's own text, else the first text of the next `lookahead` MCIDs; longer than
// `max_length`: cut and "..." appended.
std::optional<std::string> extract_context_text_for_mcid(const std::string &pdf_path,
                                                         int page_1based, int mcid,
                                                         size_t max_length = 80, int lookahead = 5);

} // namespace zelvora::pdf
