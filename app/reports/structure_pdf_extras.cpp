/*
 * Reads a stored PDF's outline and page images through the figure_extractor worker's
 * "structure_html_extras" job. The worker answers with bookmark and image entries and writes the
 * image bytes to a scratch file. The parser turns that answer and those bytes into bookmarks and a
 * map of images, dropping malformed entries. The scratch file is deleted when the reader returns,
 * on every path.
 */
#include "structure_pdf_extras.hpp"

#include "services/subprocess_worker.hpp"
#include "util/files.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

#include <climits>

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

// Deletes the file when it goes out of scope, ignoring errors, so an early return or a file the
// worker never wrote leaves nothing behind.
struct SpeRemoveOnExit {
  fs::path path;
  ~SpeRemoveOnExit() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Accepts both JSON integer kinds when non-negative, so a value like -1 is rejected before it is
// read as unsigned.
bool spe_unsigned(const Json &value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
}

} // namespace

StructurePdfExtras parse_structure_pdf_extras(const Json &answer, std::string_view image_bytes) {
  StructurePdfExtras extras;
  const Json &bookmarks = json_member(answer, "bookmarks");
  for (const Json &entry : bookmarks.is_array() ? bookmarks : Json::array()) {
    const Json &level = json_member(entry, "level");
    const Json &title = json_member(entry, "title");
    if (!spe_unsigned(level) || !title.is_string()) {
      continue;
    }
    std::string text(trim_ascii(title.get<std::string>()));
    if (text.empty()) {
      continue;
    }
    // Levels beyond INT_MAX are clamped rather than wrapped into negative ints.
    extras.bookmarks.push_back(
        {static_cast<int>(std::min<unsigned long long>(level.get<unsigned long long>(), INT_MAX)),
         std::move(text)});
  }
  const Json &images = json_member(answer, "images");
  for (const Json &entry : images.is_array() ? images : Json::array()) {
    const Json &page = json_member(entry, "page");
    const Json &name = json_member(entry, "name");
    const Json &offset = json_member(entry, "offset");
    const Json &length = json_member(entry, "length");
    if (!page.is_number_integer() || page.get<long long>() < 1 || page.get<long long>() > INT_MAX ||
        !name.is_string() || !spe_unsigned(offset) || !spe_unsigned(length)) {
      continue;
    }
    const auto start = offset.get<unsigned long long>();
    const auto size = length.get<unsigned long long>();
    // Written so it cannot overflow: with 100 bytes, offset 90 and length 20, 20 > 100 - 90 skips
    // the entry.
    if (size == 0 || start > image_bytes.size() || size > image_bytes.size() - start) {
      continue;
    }
    // For a repeated (page, lower-cased name) key, emplace keeps the first entry and drops later
    // ones.
    extras.images.emplace(
        std::pair{static_cast<int>(page.get<long long>()), ascii_lower(name.get<std::string>())},
        std::string(image_bytes.substr(start, size)));
  }
  return extras;
}

StructurePdfExtras read_structure_pdf_extras(const fs::path &pdf_path, const fs::path &scratch_dir,
                                             bool with_images) {
  std::error_code ec;
  if (!fs::is_regular_file(pdf_path, ec)) {
    return {};
  }
  // The random part keeps concurrent reads of the same PDF from sharing one scratch file.
  const SpeRemoveOnExit out{scratch_dir /
                            (pdf_path.stem().string() + "." + random_hex(16) + ".tree-images.bin")};
  const SubprocessResult result =
      call_in_subprocess("figure_extractor", "structure_html_extras",
                         Json::array({pdf_path.string(), out.path.string()}),
                         STRUCTURE_EXTRAS_WORKER_TIMEOUT_S, {{"with_images", with_images}});
  if (!result.ok()) {
    return {};
  }
  // Without images, or when the file cannot be read, the view is empty and every image entry fails
  // the bounds check.
  const std::optional<std::string> bytes = with_images ? read_file(out.path) : std::nullopt;
  return parse_structure_pdf_extras(result.result, bytes ? std::string_view(*bytes) : "");
}

} // namespace zelvora::services
