// The table-of-contents checks: items without a link, links that show a whole page, links that
// land beside their heading.

#include "link_destination_support.hpp"
#include "link_destinations.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/mcid_text_resolver.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "pdf/text_decode.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace zelvora::services {

namespace {

// A Link this many levels below an item makes it linked; deeper ones do not count.
constexpr int kTociLinkSearchLevels = 10;
// Levels searched below an item without a page of its own for one.
constexpr int kTociPageSearchLevels = 6;
// Levels searched below an item for the page of its text.
constexpr int kTociTextPageLevels = 4;
// The table-of-contents walks stop this deep.
constexpr int kTocWalkMaxDepth = 80;
// An item's text longer than this is shown as its first 60 and last 30 characters.
constexpr size_t kTociTextMax = 94;
constexpr size_t kTociTextHead = 60;
constexpr size_t kTociTextTail = 30;
// A line belongs to a link rectangle or heading this close (points) in y.
constexpr double kTocLineMatchDistance = 30.0;
// A destination line is looked for this far (points) from the destination's y.
constexpr double kTocDestLineDistance = 120.0;

bool toc_is_heading(const std::string &role) {
  static const std::set<std::string> headings = {"H", "H1", "H2", "H3", "H4", "H5", "H6"};
  return headings.count(role) > 0;
}

bool toc_is_whole_page(const std::string &fit) {
  return std::find(WHOLE_PAGE_FITS.begin(), WHOLE_PAGE_FITS.end(), fit) != WHOLE_PAGE_FITS.end();
}

// The page of the first /Pg found below `element`, at most `levels` levels down.
std::optional<int> toc_page_below(const pdf::Document &doc, const pdf::Object &element,
                                  int levels) {
  std::optional<int> page;
  for_each_struct_descendant(element, levels, [&](const pdf::Object &node, int) {
    if (const pdf::Object pg = node.get("Pg"); pg.is_dict()) {
      page = doc.page_number(pg);
    }
    return !page;
  });
  return page;
}

std::optional<int> toc_own_page(const pdf::Document &doc, const pdf::Object &element) {
  const pdf::Object pg = element.get("Pg");
  return pg.is_dict() ? doc.page_number(pg) : std::nullopt;
}

// The Link annotation an object-reference kid names; null for other kids and objects.
pdf::Object toc_link_annotation(const pdf::KidRef &kid) {
  if (kid.kind != pdf::KidRef::Kind::objr) {
    return pdf::Object();
  }
  pdf::Object annot = kid.object.get("Obj");
  return annot.is_dict() && annot.get("Subtype").name() == "Link" ? annot : pdf::Object();
}

// The text of an item: the texts of the MCIDs below it on its page (its own /Pg, else the first
// /Pg a few levels down, else the page it stands on), white space collapsed.
std::string toc_item_text(const pdf::Document &doc, const pdf::Object &toci,
                          const std::optional<int> &current_page) {
  std::optional<int> page = toc_own_page(doc, toci);
  if (!page) {
    page = toc_page_below(doc, toci, kTociTextPageLevels);
  }
  if (!page) {
    page = current_page;
  }
  if (!page) {
    return "";
  }
  const std::map<int, std::string> texts = pdf::collect_mcid_texts(doc.path(), *page);
  std::string joined;
  std::set<int> used;
  for (const int mcid : pdf::node_mcids(toci)) {
    const auto it = texts.find(mcid);
    if (it != texts.end() && used.insert(mcid).second) {
      joined += " " + it->second;
    }
  }
  return pdf::format_text_excerpt(joined, kTociTextMax, kTociTextHead, kTociTextTail).value_or("");
}

// What a table-of-contents walk carries down: the current page and the nearest item.
struct TocLevel {
  std::optional<int> page;
  int toci = -1; // index of the nearest TOCI at or above, -1 outside every item
};

// The level of visit `e` from the levels of its ancestors (which it replaces from its depth).
TocLevel &toc_enter(std::vector<TocLevel> &levels, const pdf::ElementVisit &e) {
  levels.resize(static_cast<size_t>(e.depth));
  TocLevel here = levels.empty() ? TocLevel{} : levels.back();
  if (e.page) {
    here.page = e.page;
  }
  levels.push_back(here);
  return levels.back();
}

// The page of a table-of-contents link: the Link element's own, else the current one, else the
// page the annotation names.
std::optional<int> toc_source_page(const pdf::Document &doc, const TocLevel &here,
                                   const pdf::Object &annot) {
  if (here.page) {
    return here.page;
  }
  const pdf::Object p = annot.get("P");
  return p.is_dict() ? doc.page_number(p) : std::nullopt;
}

// A table-of-contents link with a positioned destination.
struct TocTarget {
  std::optional<int> page; // of the link
  std::optional<double> middle_y;
  int dest_page = 0;
  double dest_y = 0;
};

// The heights of the headings of one page, from their MCIDs' text.
std::vector<double> toc_heading_ys(const std::vector<std::vector<int>> &headings,
                                   const PageTextFacts &facts) {
  std::vector<double> out;
  for (const std::vector<int> &mcids : headings) {
    std::optional<double> top;
    for (const int mcid : mcids) {
      if (const auto it = facts.mcid_top.find(mcid); it != facts.mcid_top.end()) {
        top = std::max(top.value_or(it->second), it->second);
      }
    }
    if (top) {
      out.push_back(*top);
    }
  }
  return out;
}

// The finding of one positioned link, if any.
std::optional<TociDestinationAccuracyFinding>
toc_judge_target(const TocTarget &t, PageTextCache &pages,
                 const std::map<int, std::vector<std::vector<int>>> &headings, double tolerance) {
  const PageLine *source = nullptr;
  if (t.page && t.middle_y) {
    source = closest_line(pages.page(*t.page).lines, *t.middle_y, kTocLineMatchDistance);
  }
  const std::optional<LineCode> source_code =
      source ? leading_code(source->text) : std::optional<LineCode>();
  const PageTextFacts &dest = pages.page(t.dest_page);
  TociDestinationAccuracyFinding f;
  f.page = t.page;
  f.dest_page = t.dest_page;
  f.dest_y = t.dest_y;
  if (source) {
    f.src_text = source->text;
  }
  if (source_code) {
    // The nearest line that starts with a code of the same shape: norm numbers in running
    // text (DIN 18040, ISO 14289) do not count as targets of an "E0009" entry.
    std::vector<PageLine> coded;
    for (const PageLine &line : dest.lines) {
      if (const auto code = leading_code(line.text); code && code->same_shape(*source_code)) {
        coded.push_back(line);
      }
    }
    const PageLine *target = closest_line(coded, t.dest_y, kTocDestLineDistance);
    if (target && *leading_code(target->text) != *source_code) {
      f.reason = "wrong_heading";
      f.offset = std::abs(target->y - t.dest_y);
      f.dest_text = target->text;
      return f;
    }
  }
  const auto on_page = headings.find(t.dest_page);
  if (on_page == headings.end()) {
    return std::nullopt;
  }
  const std::vector<double> ys = toc_heading_ys(on_page->second, dest);
  if (ys.empty()) {
    return std::nullopt;
  }
  const double nearest = *std::min_element(ys.begin(), ys.end(), [&](double a, double b) {
    return std::abs(a - t.dest_y) < std::abs(b - t.dest_y);
  });
  const double offset = std::abs(nearest - t.dest_y);
  if (offset <= tolerance || offset > HEADING_Y_MAX_MISS) {
    return std::nullopt;
  }
  f.reason = "position";
  f.nearest_heading_y = nearest;
  f.offset = offset;
  if (const PageLine *line = closest_line(dest.lines, nearest, kTocLineMatchDistance)) {
    f.dest_text = line->text;
  }
  return f;
}

} // namespace

std::vector<TociWithoutLinkFinding> check_toci_without_link(const std::string &pdf_path) {
  std::vector<TociWithoutLinkFinding> out;
  try {
    pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
      const pdf::RoleMap roles = pdf::RoleMap::read(doc.catalog().get("StructTreeRoot"));
      struct Level {
        std::string path;
        std::optional<int> page;
      };
      std::vector<Level> levels;
      int skip_below = -1; // depth of a reported item: its subtree is not walked
      pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
        if (skip_below >= 0 && e.depth > skip_below) {
          return true;
        }
        skip_below = -1;
        levels.resize(static_cast<size_t>(e.depth));
        Level here = levels.empty() ? Level{} : levels.back();
        here.path += "/" + e.resolved_type;
        if (e.page) {
          here.page = e.page;
        }
        levels.push_back(here);
        if (e.resolved_type != "TOCI") {
          return true;
        }
        bool linked = false;
        for_each_struct_descendant(e.element, kTociLinkSearchLevels,
                                   [&](const pdf::Object &node, int) {
                                     linked = node.has("S") && struct_role(node, roles) == "Link";
                                     return !linked;
                                   });
        if (linked) {
          return true;
        }
        TociWithoutLinkFinding f;
        f.page = here.page ? here.page : toc_page_below(doc, e.element, kTociPageSearchLevels);
        f.mcid_count = static_cast<int>(pdf::node_mcids(e.element).size());
        f.structure_path = here.path;
        f.text_excerpt = pdf::node_text_excerpt(e.element, &doc);
        out.push_back(std::move(f));
        skip_below = e.depth;
        return true;
      });
    });
  } catch (...) {
    // reading errors give fewer findings
  }
  return out;
}

std::vector<TociLinkTargetFinding> check_toci_link_targets(const std::string &pdf_path) {
  std::vector<TociLinkTargetFinding> out;
  try {
    pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
      const DestinationResolver resolver(doc);
      struct Item {
        pdf::Object element;
        std::optional<int> page; // where the item stands
        bool reported = false;
      };
      std::vector<Item> items;
      std::vector<TocLevel> levels;
      pdf::walk_structure_elements(
          doc,
          [&](const pdf::ElementVisit &e) {
            TocLevel &here = toc_enter(levels, e);
            if (e.resolved_type == "TOCI") {
              items.push_back({e.element, here.page});
              here.toci = static_cast<int>(items.size() - 1);
            }
            if (e.resolved_type != "Link" || here.toci < 0 ||
                items[static_cast<size_t>(here.toci)].reported) {
              return true;
            }
            Item &item = items[static_cast<size_t>(here.toci)];
            for (const pdf::KidRef &kid : e.kids) {
              const pdf::Object annot = toc_link_annotation(kid);
              const LinkDestination dest = resolver.of_link(annot);
              if (dest.kind != LinkDestination::Kind::resolved) {
                continue;
              }
              const std::string fit = destination_fit_type(dest.array);
              if (!toc_is_whole_page(fit)) {
                continue;
              }
              out.push_back({toc_source_page(doc, here, annot), dest.named ? dest.name : "", fit,
                             toc_item_text(doc, item.element, item.page)});
              item.reported = true;
              break;
            }
            return true;
          },
          kTocWalkMaxDepth);
    });
  } catch (...) {
    // reading errors give fewer findings
  }
  return out;
}

std::vector<TociDestinationAccuracyFinding>
check_toci_destination_accuracy(const std::string &pdf_path, double tolerance) {
  std::vector<TociDestinationAccuracyFinding> out;
  try {
    std::vector<TocTarget> targets;
    std::map<int, std::vector<std::vector<int>>> headings; // page -> direct MCIDs per heading
    std::vector<int> objnums;
    pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
      objnums = page_objnums(doc);
      const DestinationResolver resolver(doc);
      std::vector<TocLevel> levels;
      pdf::walk_structure_elements(
          doc,
          [&](const pdf::ElementVisit &e) {
            TocLevel &here = toc_enter(levels, e);
            if (e.resolved_type == "TOCI") {
              here.toci = 0;
            }
            if (toc_is_heading(e.resolved_type) && e.page) {
              std::vector<int> mcids;
              for (const pdf::KidRef &kid : e.kids) {
                if (kid.mcid) {
                  mcids.push_back(*kid.mcid);
                }
              }
              headings[*e.page].push_back(std::move(mcids));
            }
            if (e.resolved_type != "Link" || here.toci < 0) {
              return true;
            }
            for (const pdf::KidRef &kid : e.kids) {
              const pdf::Object annot = toc_link_annotation(kid);
              const LinkDestination dest = resolver.of_link(annot);
              if (dest.kind != LinkDestination::Kind::resolved) {
                continue;
              }
              const auto dest_page = destination_page(doc, dest.array);
              const auto dest_y = destination_top(dest.array);
              if (!dest_page || !dest_y) {
                continue; // only /XYZ targets with a top have a position
              }
              TocTarget t{toc_source_page(doc, here, annot), std::nullopt, *dest_page, *dest_y};
              if (const auto rect = annotation_rect(annot)) {
                t.middle_y = ((*rect)[1] + (*rect)[3]) / 2;
              }
              targets.push_back(t);
            }
            return true;
          },
          kTocWalkMaxDepth);
    });
    if (targets.empty()) {
      return out;
    }
    PageTextCache pages(pdf_path, objnums);
    for (const TocTarget &t : targets) {
      if (auto f = toc_judge_target(t, pages, headings, tolerance)) {
        out.push_back(std::move(*f));
      }
    }
  } catch (...) {
    // reading errors give fewer findings
  }
  return out;
}

} // namespace zelvora::services
