// Structure references whose marked content does not exist: an integer kid or a marked-content
// reference names an MCID that no BDC operator of the page's own content streams (or, for a
// reference with /Stm, of the named stream) opens. The usual cause is a paragraph continued on
// the next page whose continuation is an integer kid without a reference of its own: it is
// looked up on the paragraph's first page and is missing there.

#include "structure_extras.hpp"

#include "content_stream_facts.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/struct_walker.hpp"

#include <map>
#include <set>

namespace zelvora::services {

namespace {

// Structure elements visited at most; further elements are ignored.
constexpr size_t kDanglingMaxElements = 500000;

using McidSet = std::set<long long>;

McidSet dangling_keys(const std::map<long long, long long> &counts) {
  McidSet out;
  for (const auto &[mcid, n] : counts) {
    out.insert(mcid);
  }
  return out;
}

// The MCIDs opened on each page and in each referenced stream, each read once.
class DanglingMcidSources {
public:
  DanglingMcidSources(const pdf::Document &doc, const std::string &pdf_path)
      : doc_(doc), pdf_path_(pdf_path) {}

  // The MCIDs of the page's own content streams; none for a missing page.
  const McidSet &page(const std::optional<int> &page_1based) {
    static const McidSet none;
    if (!page_1based) {
      return none;
    }
    auto it = pages_.find(*page_1based);
    if (it == pages_.end()) {
      it = pages_
               .emplace(
                   *page_1based,
                   dangling_keys(
                       page_stream_facts(pdf_path_, *page_1based, doc_.page(*page_1based))->mcids))
               .first;
    }
    return it->second;
  }

  // The MCIDs of a referenced stream (a form XObject's: property lists named in its own
  // resources, else in those of the page); nothing when the stream cannot be read.
  const std::optional<McidSet> &stream(const pdf::Object &stm, const std::optional<int> &page) {
    static const std::optional<McidSet> unreadable;
    if (!stm.is_stream()) {
      return unreadable;
    }
    const int key = stm.objnum();
    if (key > 0) {
      if (auto it = streams_.find(key); it != streams_.end()) {
        return it->second;
      }
    }
    pdf::Object resources = stm.get("Resources");
    if (!resources.is_dict() && page) {
      resources = doc_.page(*page).get("Resources");
    }
    std::optional<McidSet> mcids;
    if (const auto counts = stream_mcid_counts(stm, resources)) {
      mcids = dangling_keys(*counts);
    }
    if (key <= 0) {
      direct_ = std::move(mcids);
      return direct_;
    }
    return streams_.emplace(key, std::move(mcids)).first->second;
  }

private:
  const pdf::Document &doc_;
  const std::string &pdf_path_;
  std::map<int, McidSet> pages_;
  std::map<int, std::optional<McidSet>> streams_; // by object number
  std::optional<McidSet> direct_;
};

// The structure children of one element (or of the root) with their numbers, and how far the
// walk has come among them.
struct DanglingFrame {
  std::optional<int> page;
  std::string path;
  std::vector<std::pair<pdf::Object, int>> children;
  size_t next = 0;

  // The number of the child the walk visits now: children are visited in order, some
  // (repeated or cyclic ones) skipped.
  int number_of(const pdf::Object &element) {
    for (size_t i = next; i < children.size(); ++i) {
      if (children[i].first.same_object(element)) {
        next = i + 1;
        return children[i].second;
      }
    }
    return static_cast<int>(++next);
  }
};

} // namespace

std::vector<DanglingMcidFinding> check_mcid_reference_without_content(const std::string &pdf_path) {
  std::vector<DanglingMcidFinding> out;
  try {
    pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
      try {
        DanglingMcidSources sources(doc, pdf_path);
        // Top-level elements are numbered by their position among the root's kids.
        DanglingFrame root;
        const std::vector<pdf::Object> top = doc.catalog().get("StructTreeRoot").get("K").as_list();
        for (size_t i = 0; i < top.size(); ++i) {
          if (top[i].is_dict() && top[i].has("S")) {
            root.children.emplace_back(top[i], static_cast<int>(i + 1));
          }
        }
        std::vector<DanglingFrame> frames; // the ancestors of the element visited
        size_t visited = 0;
        pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
          if (++visited > kDanglingMaxElements) {
            return false;
          }
          frames.resize(static_cast<size_t>(e.depth));
          DanglingFrame &parent = frames.empty() ? root : frames.back();
          const std::string type = e.raw_type.empty() ? "?" : e.raw_type;
          DanglingFrame own;
          own.page = e.page ? e.page : parent.page;
          own.path = (frames.empty() ? "" : parent.path + ">") + type + "[" +
                     std::to_string(parent.number_of(e.element)) + "]";
          const auto report = [&](const std::optional<int> &page, long long mcid) {
            out.push_back({page, static_cast<int>(mcid), type, own.path});
          };
          int child_number = 0;
          for (const pdf::KidRef &kid : e.kids) {
            switch (kid.kind) {
            case pdf::KidRef::Kind::element:
              own.children.emplace_back(kid.object, ++child_number);
              break;
            case pdf::KidRef::Kind::mcid:
              if (!sources.page(own.page).count(*kid.mcid)) {
                report(own.page, *kid.mcid);
              }
              break;
            case pdf::KidRef::Kind::objr:
              break;
            case pdf::KidRef::Kind::mcr:
            case pdf::KidRef::Kind::unknown: {
              // A dictionary with an /MCID and without /Obj counts as a marked-content
              // reference even when its /Type is missing.
              if (!kid.object.is_dict() || kid.object.has("Obj")) {
                break;
              }
              const auto mcid = kid.object.get("MCID").as_int();
              if (!mcid) {
                break;
              }
              std::optional<int> page = own.page;
              if (const pdf::Object pg = kid.object.get("Pg"); pg.is_dict()) {
                if (const auto own_page = doc.page_number(pg)) {
                  page = own_page;
                }
              }
              if (kid.object.has("Stm")) {
                const std::optional<McidSet> &in_stream =
                    sources.stream(kid.object.get("Stm"), page);
                if (in_stream && !in_stream->count(*mcid)) {
                  report(page, *mcid);
                }
                break;
              }
              if (!sources.page(page).count(*mcid)) {
                report(page, *mcid);
              }
              break;
            }
            }
          }
          frames.push_back(std::move(own));
          return true;
        });
      } catch (const std::exception &) {
        // fewer findings, never a failure
      }
    });
  } catch (const std::exception &) {
  }
  return out;
}

} // namespace zelvora::services
