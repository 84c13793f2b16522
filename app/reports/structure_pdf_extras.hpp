#pragma once
// The outline and the page images of a stored PDF for the self-contained tag-tree page, read in
// a worker process (the service never parses a PDF itself).

#include "reports/structure_export.hpp"
#include "util/json.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::services {

// Reading every image of a long document takes a while; past this the page goes without.
inline constexpr double STRUCTURE_EXTRAS_WORKER_TIMEOUT_S = 90.0;

struct StructurePdfExtras {
  std::vector<StructureBookmark> bookmarks;
  // PNG bytes keyed by (1-based page, image name without extension in lower case).
  std::map<std::pair<int, std::string>, std::string> images;
};

// The worker's answer and the file of image bytes it wrote, as bookmarks and images; entries
// of another shape, or pointing outside the bytes, are skipped.
StructurePdfExtras parse_structure_pdf_extras(const Json &answer, std::string_view image_bytes);

// The outline of the PDF and, with `with_images`, its page images. The worker's scratch file
// goes into `scratch_dir` and is removed afterwards. Any failure (no file, damaged file, crash,
// time limit) gives nothing; never throws for the document's faults.
StructurePdfExtras read_structure_pdf_extras(const std::filesystem::path &pdf_path,
                                             const std::filesystem::path &scratch_dir,
                                             bool with_images);

} // namespace zelvora::services
