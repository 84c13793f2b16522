/*
 * Reads the bookmark titles of a document and extracts its page images as PNG.
 * read_outline_entries walks the outline inside with_document, pushing a node's next sibling below
 * its first child, so entries come out in pre-order with 0-based levels. extract_all_page_images
 * first collects image references per page while the shared document is held. It then opens its
 * own ContentReader to decode, scale and encode them, and on a time limit, a byte budget or a
 * library error it keeps what it already has.
 */
#include "outline.hpp"

#include "content.hpp"
#include "document.hpp"
#include "document_cache.hpp"
#include "page_identity.hpp"
#include "raster.hpp"
#include "figure_extractor.hpp"
#include "util/text.hpp"

#include <chrono>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace zelvora::pdf {

namespace {

// Seconds the image pass may take before it stops adding: the worker's time limit would
// otherwise throw away everything read so far.
constexpr double kOlImageBudgetS = 60.0;

struct OlImageRef {
  int page = 0;
  int page_objnum = 0;
  int objnum = 0;
  std::string name;
};

// Drops the text from the last dot on and lowercases the rest: "Im1.PNG" gives "im1" and "A.B.C"
// gives "a.b". ".x" stays ".x" because a dot at position 0 is kept.
std::string ol_image_key(const std::string &resource_name) {
  std::string name = resource_name;
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    name.erase(dot);
  }
  return ascii_lower(name);
}

} // namespace

std::vector<OutlineEntry> read_outline_entries(const std::string &pdf_path, size_t max_entries) {
  std::vector<OutlineEntry> entries;
  with_document(pdf_path, [&](const Document &doc) {
    const Object first = doc.catalog().get("Outlines").get("First");
    std::vector<std::pair<Object, int>> stack;
    if (first.is_dict()) {
      stack.emplace_back(first, 0);
    }
    std::unordered_set<int> seen;
    size_t visited = 0;
    // MAX_TREE_ENTRIES counts visited items, titled or not, while max_entries counts only returned
    // entries. Indirect items are visited once, so cycles end.
    while (!stack.empty() && entries.size() < max_entries && visited < MAX_TREE_ENTRIES) {
      auto [item, level] = std::move(stack.back());
      stack.pop_back();
      if (!item.is_dict() || (item.is_indirect() && !seen.insert(item.objnum()).second)) {
        continue;
      }
      ++visited;
      // The next sibling waits below the children, so an entry's subtree comes first.
      if (item.get("Next").is_dict()) {
        stack.emplace_back(item.get("Next"), level);
      }
      // Children whose level would reach MAX_TREE_DEPTH are not pushed, so deeper subtrees are
      // left out.
      if (item.get("First").is_dict() && level + 1 < MAX_TREE_DEPTH) {
        stack.emplace_back(item.get("First"), level + 1);
      }
      std::string title(trim_ascii(item.get("Title").text()));
      // An item with a blank title adds no entry, but its children are still walked.
      if (!title.empty()) {
        entries.push_back({level, std::move(title)});
      }
    }
  });
  return entries;
}

std::vector<PageImage> extract_all_page_images(const std::string &pdf_path, size_t max_bytes,
                                               size_t max_count, int max_dimension) {
  std::vector<PageImage> images;
  try {
    // The references first, while the shared document is held; decoding comes after.
    std::vector<OlImageRef> refs;
    with_document(pdf_path, [&](const Document &doc) {
      for (int page = 1; page <= doc.page_count() && refs.size() < max_count; ++page) {
        std::set<std::string> names;
        for_each_xobject(doc.page(page).get("Resources"), FORM_XOBJECT_DEPTH + 1,
                         [&](const std::string &name, const Object &x, int) {
                           // Only indirect images are kept, because decoding later looks them up
                           // by object number.
                           if (x.get("Subtype").name() != "Image" || x.objnum() <= 0) {
                             return true;
                           }
                           const std::string key = ol_image_key(name);
                           // Names are deduplicated per page by key, so one image drawn on several
                           // pages yields one reference per page.
                           if (!key.empty() && names.insert(key).second) {
                             refs.push_back({page, doc.page(page).objnum(), x.objnum(), key});
                           }
                           return refs.size() < max_count;
                         });
      }
    });
    if (refs.empty()) {
      return images;
    }
    auto reader = ContentReader::open(pdf_path);
    if (!reader) {
      return images;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(kOlImageBudgetS));
    size_t total = 0;
    // An image drawn on many pages (a logo in the running header) is decoded once.
    std::map<int, std::string> decoded;
    for (const OlImageRef &ref : refs) {
      // The deadline is checked between images, so a decode already started runs to its end.
      if (std::chrono::steady_clock::now() > deadline) {
        break;
      }
      std::string png;
      // Only successful decodes are stored, so an image that failed is tried again on the next
      // page that refers to it.
      if (const auto known = decoded.find(ref.objnum); known != decoded.end()) {
        png = known->second;
      } else {
        const int content_page = content_page_for_objnum(*reader, ref.page_objnum, ref.page);
        const auto image =
            content_page > 0 ? reader->decode_image(content_page, ref.objnum) : std::nullopt;
        if (image && image->width > 0 && image->height > 0) {
          const RgbaImage scaled = scale_to_fit(*image, max_dimension);
          png = encode_png(scaled, scaled.has_alpha);
          decoded.emplace(ref.objnum, png);
        }
      }
      if (png.empty()) {
        continue;
      }
      // The first image that would overflow the budget ends the pass, and smaller later ones are
      // not tried. Example: with a budget of 1,000,000, 900,000 used and a 150,000-byte PNG next,
      // the pass stops there.
      if (total + png.size() > max_bytes) {
        break;
      }
      total += png.size();
      images.push_back({ref.page, ref.name, std::move(png)});
    }
  } catch (const std::exception &) {
    // A library failure part-way keeps what was read before it.
  }
  return images;
}

} // namespace zelvora::pdf
