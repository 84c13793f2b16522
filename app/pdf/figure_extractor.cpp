/*
 * Builds, for each file, an index from every structure element of type Figure to its page and,
 * where known, its position among that page's figures, and uses the index and the page resources
 * to extract figure images as PNG. The index comes from one walk over the structure tree of the
 * shared document. The parent tree, ancestors and descendants place figures that name no page, and
 * the result is memoized by file key. Image extraction opens its own document, finds the image
 * XObject by name and decodes it through a content reader, falling back to a rendered page
 * thumbnail. extract_page_image takes the marked-content path only when the file's index is
 * already held in memory.
 */
#include "figure_extractor.hpp"

#include "content.hpp"
#include "document.hpp"
#include "document_cache.hpp"
#include "page_identity.hpp"
#include "raster.hpp"
#include "role_map.hpp"
#include "struct_walker.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"
#include "util/scan.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>

namespace zelvora::pdf {

namespace {

// Everything one structure walk collects, keyed by element object number; only indirect elements
// enter it. `ancestors` holds chains only for figures whose page the walk could not find.
struct Walk {
  std::map<int, std::vector<int>> figures_by_page; // page -> figure objnums in tree order
  std::map<int, std::vector<int>> figure_mcids;
  std::map<int, std::vector<int>> ancestors; // figure without page -> ancestor chain
  std::map<int, std::vector<int>> children;  // element -> element children
  std::map<int, int> parent;
  std::vector<int> all_figures;
  std::set<int> figures_with_page;
  std::map<int, std::string> types;
  std::string error;
};

// What the memo keeps per file: the index, plus the per-page figure order and MCIDs that
// extract_page_image reads.
struct FileFigures {
  FigureIndex index;
  std::map<int, std::vector<int>> figures_by_page;
  std::map<int, std::vector<int>> figure_mcids;
};

LruCache<FileKey, FileFigures> &figure_memo() {
  static LruCache<FileKey, FileFigures> cache(FIGURE_INDEX_MEMO_FILES);
  return cache;
}

// A document of its own rather than the shared one; the reason an opening failed is dropped and
// null returned.
std::unique_ptr<Document> open_doc(const std::string &path) {
  auto opened = Document::open(path);
  if (auto *doc = std::get_if<std::unique_ptr<Document>>(&opened)) {
    return std::move(*doc);
  }
  return nullptr;
}

// First page named by a marked-content or object reference among the kids (searching
// nested dictionaries).
std::optional<int> page_in_kids(const Document &doc, const Object &element) {
  // Depth first over /K with a visited set, at most 12 nested levels below the element. At each
  // level the kids are scanned from last to first, so a later reference kid answers before an
  // earlier one. Nested elements are pushed in that reverse order, so the first of them is
  // searched next.
  std::vector<std::pair<Object, int>> stack{{element, 0}};
  std::set<int> seen;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    const auto kids = node.get("K").as_list();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (!it->is_dict() || (it->is_indirect() && !seen.insert(it->objnum()).second)) {
        continue;
      }
      if (it->has_type("MCR") || it->has_type("OBJR")) {
        // A reference whose /Pg is not a page dictionary in the list is skipped and not descended
        // into.
        if (auto page = doc.page_number(it->get("Pg")); page && it->get("Pg").is_dict()) {
          return page;
        }
        continue;
      }
      if (depth < 12) {
        stack.emplace_back(*it, depth + 1);
      }
    }
  }
  return std::nullopt;
}

// The index follows the tree to any depth and stops only after this many elements.
constexpr int kFigureWalkMaxDepth = std::numeric_limits<int>::max();
// A walk past this many elements stops, and figures beyond that point are not indexed.
constexpr size_t kFigureWalkMaxElements = 2000000;

Walk walk_structure(const Document &doc) {
  Walk w;
  const Object root = doc.catalog().get("StructTreeRoot");
  if (!root.is_dict()) {
    w.error = "no StructTreeRoot";
    return w;
  }
  const RoleMap roles = RoleMap::read(root);
  struct Level {
    int id;                  // object number; 0 for a direct element
    std::optional<int> page; // own /Pg, else the nearest ancestor's
  };
  // Indexed by depth: resizing to the visit's depth drops siblings and their subtrees, leaving
  // only ancestors before the element is appended. Example: after a visit at depth 3, a visit at
  // depth 1 keeps path[0] and appends itself.
  std::vector<Level> path; // the current element's ancestors, then itself
  // A marked-content or object reference carrying /S directly under the root is no element
  // for the index: it and everything below it are left out.
  bool in_reference = false;
  walk_structure_elements(
      doc,
      [&](const ElementVisit &v) {
        const Object &node = v.element;
        // Set only by root-level elements, so the flag covers that element's entire subtree until
        // the next root-level element.
        if (v.depth == 0) {
          in_reference = node.has_type("MCR") || node.has_type("OBJR");
        }
        if (in_reference) {
          return true;
        }
        path.resize(static_cast<size_t>(v.depth));
        // The page passes down from the nearest ancestor that had one, unless the element names
        // its own.
        std::optional<int> page = path.empty() ? std::nullopt : path.back().page;
        if (v.page) {
          page = v.page;
        }
        const int id = node.objnum();
        path.push_back({id, page});
        // Direct elements keep their place in the path, so their page still passes down, but they
        // get no index entry and are left out of chains.
        if (id <= 0) {
          return true;
        }
        std::vector<int> chain; // ancestor element object numbers, nearest last
        for (size_t i = 0; i + 1 < path.size(); ++i) {
          if (path[i].id > 0) {
            chain.push_back(path[i].id);
          }
        }
        // From /S as written (the walker's resolved type starts from the cleaned name).
        const std::string type = roles.resolve_chain(node.get("S").name_or_string().value_or(""));
        w.types[id] = type;
        // Parent links go to the nearest indirect ancestor, skipping direct ones.
        if (!chain.empty()) {
          w.children[chain.back()].push_back(id);
          w.parent[id] = chain.back();
        }
        if (type != "Figure") {
          return true;
        }
        w.all_figures.push_back(id);
        // A figure without an own or inherited /Pg takes the page of a reference among its kids;
        // failing that, its chain is kept for compute_from.
        const std::optional<int> fig_page = page ? page : page_in_kids(doc, node);
        if (fig_page) {
          // Figures are appended in walk order, which later becomes each figure's position on the
          // page.
          w.figures_by_page[*fig_page].push_back(id);
          w.figures_with_page.insert(id);
        } else {
          w.ancestors[id] = std::move(chain);
        }
        std::vector<int> mcids;
        // Integer kids and the /MCID of MCR dictionaries give the figure's marked-content
        // identifiers in /K order; object references and nested elements add none.
        for (const Object &kid : node.get("K").as_list()) {
          if (kid.is_integer()) {
            mcids.push_back(static_cast<int>(*kid.as_int()));
          } else if (kid.is_dict() && kid.has_type("MCR")) {
            if (auto m = kid.get("MCID").as_int()) {
              mcids.push_back(static_cast<int>(*m));
            }
          }
        }
        w.figure_mcids[id] = std::move(mcids);
        return true;
      },
      kFigureWalkMaxDepth, kFigureWalkMaxElements);
  return w;
}

// Object number -> page from the parent tree, through the pages' /StructParents, their
// annotations' /StructParent and their XObjects' /StructParent(s).
std::map<int, int> parent_tree_pages(const Document &doc, std::string *error) {
  // Returns an empty map when there is no parent tree.
  std::map<int, int> out;
  const Object tree = doc.catalog().get("StructTreeRoot").get("ParentTree");
  if (!tree.is_dict()) {
    return out;
  }
  std::map<long long, Object> entries;
  // The tree is read into a map once so each key below is a map search; a duplicate key keeps its
  // first value.
  for_each_number_tree_entry(tree, [&](long long key, const Object &value) {
    entries.emplace(key, value);
    return true;
  });
  // A key that is missing, not an integer or not in the tree does nothing. Each indirect element
  // of the value gets the page, and emplace keeps the first page when an element repeats.
  const auto record = [&](const Object &key, int page) {
    const auto k = key.as_int();
    if (!k) {
      return;
    }
    const auto it = entries.find(*k);
    if (it == entries.end()) {
      return;
    }
    for (const Object &element : it->second.as_list()) {
      if (element.is_indirect()) {
        out.emplace(element.objnum(), page);
      }
    }
  };
  // An exception stops the scan at that page; earlier pages stay mapped and the message is passed
  // out when `error` is given.
  try {
    for (int page = 1; page <= doc.page_count(); ++page) {
      const Object p = doc.page(page);
      record(p.get("StructParents"), page);
      for (const Object &annot : p.get("Annots").as_list()) {
        record(annot.get("StructParent"), page);
        record(annot.get("StructParents"), page);
      }
      for_each_xobject(p.get("Resources"), RESOURCE_SCAN_DEPTH,
                       [&](const std::string &, const Object &x, int) {
                         record(x.get("StructParent"), page);
                         record(x.get("StructParents"), page);
                         return true;
                       });
    }
  } catch (const std::exception &e) {
    if (error) {
      *error = e.what();
    }
  }
  return out;
}

FileFigures compute_from(const Document &doc) {
  FileFigures files;
  Walk w = walk_structure(doc);
  // Positions on a page come from the order of figures_by_page.
  for (const auto &[page, figures] : w.figures_by_page) {
    for (size_t i = 0; i < figures.size(); ++i) {
      files.index.emplace(figures[i], FigurePlace{page, static_cast<int>(i)});
    }
  }
  const std::map<int, int> by_parent = parent_tree_pages(doc, nullptr);
  // Figures the walk gave no page are placed, in this order, by their own parent-tree entry, by
  // the nearest ancestor found there, or by the nearest placed figure below them. None of these
  // gets a position on the page.
  for (const int figure : w.all_figures) {
    if (files.index.count(figure)) {
      continue;
    }
    if (const auto it = by_parent.find(figure); it != by_parent.end()) {
      files.index.emplace(figure, FigurePlace{it->second, std::nullopt});
      continue;
    }
    bool placed = false;
    const auto chain = w.ancestors[figure];
    // Reverse iteration, because the chain holds the nearest ancestor last.
    for (auto it = chain.rbegin(); it != chain.rend() && !placed; ++it) {
      if (const auto hit = by_parent.find(*it); hit != by_parent.end()) {
        files.index.emplace(figure, FigurePlace{hit->second, std::nullopt});
        placed = true;
      }
    }
    // Breadth first over element children, with a seen set against cycles. Only figures ever enter
    // the index, so this finds the nearest figure below that already has a page. A descendant
    // placed later in this loop is not yet visible to an earlier figure.
    std::deque<int> queue(w.children[figure].begin(), w.children[figure].end());
    std::set<int> seen;
    while (!placed && !queue.empty()) {
      const int next = queue.front();
      queue.pop_front();
      if (!seen.insert(next).second) {
        continue;
      }
      if (const auto hit = files.index.find(next); hit != files.index.end()) {
        files.index.emplace(figure, FigurePlace{hit->second.page, std::nullopt});
        placed = true;
      }
      for (const int grandchild : w.children[next]) {
        queue.push_back(grandchild);
      }
    }
  }
  // Moved only after the index is built, because the loop above still reads `w`.
  files.figures_by_page = std::move(w.figures_by_page);
  files.figure_mcids = std::move(w.figure_mcids);
  return files;
}

// With the document the other lookups of this process share.
FileFigures compute(const std::string &path) {
  // Empty indexes when the file cannot be opened; an exception from the walk reaches the caller
  // through with_document_or_throw.
  FileFigures files;
  with_document_or_throw(path, [&](const Document &doc) { files = compute_from(doc); });
  return files;
}

// Cuts at the last dot unless it is the first character, then lowercases. Example: "Im1.PNG"
// becomes "im1", and ".hidden" stays ".hidden".
std::string strip_extension(std::string name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    name.erase(dot);
  }
  return ascii_lower(name);
}

// Object number of the image named `name` on the page: its own image resources first, then
// those of nested form XObjects.
std::optional<int> image_objnum(const Document &doc, int page, const std::string &name) {
  // The wanted name loses its extension but resource keys are only lowercased, so a request for
  // "Im1.png" matches the key Im1.
  const std::string wanted = strip_extension(name);
  std::optional<int> found;
  // FORM_XOBJECT_DEPTH + 1 levels: the page's resources plus the nested forms below. The first
  // image in breadth-first order wins, so a page-level image shadows a nested one of the same
  // name.
  for_each_xobject(doc.page(page).get("Resources"), FORM_XOBJECT_DEPTH + 1,
                   [&](const std::string &key, const Object &x, int) {
                     if (x.get("Subtype").name() == "Image" && ascii_lower(key) == wanted) {
                       found = x.objnum();
                       return false;
                     }
                     return true;
                   });
  return found;
}

std::optional<RgbaImage> decode_by_name(const std::string &path, const Document &doc, int page,
                                        const std::string &name) {
  // The name is resolved in this document, but decoding goes through a separately opened content
  // reader whose page is found from the page's object number.
  const auto objnum = image_objnum(doc, page, name);
  if (!objnum) {
    return std::nullopt;
  }
  auto reader = ContentReader::open(path);
  const int content_page =
      reader ? content_page_for_objnum(*reader, doc.page(page).objnum(), page) : 0;
  // A content page of 0 stands for a reader that did not open or a page it could not match.
  return content_page > 0 ? reader->decode_image(content_page, *objnum) : std::nullopt;
}

std::optional<std::string> preview_png(const std::optional<RgbaImage> &image, int max_dimension) {
  // Missing or blank-looking images give nothing, so the caller can try another image or the page
  // thumbnail.
  if (!image || looks_empty(*image)) {
    return std::nullopt;
  }
  const RgbaImage scaled = scale_to_fit(*image, max_dimension);
  return encode_png(scaled, scaled.has_alpha);
}

} // namespace

std::optional<int> extract_object_id_from_context(std::string_view context) {
  // The first kid "K[i](N G obj SEFigure Figure)"; an N too large for an int gives nothing.
  for (size_t at = context.find("K["); at != std::string_view::npos;
       at = context.find("K[", at + 1)) {
    // Each "K[" occurrence is tried in turn. One is passed over unless its reference head is
    // followed by "SEFigure", at least one blank, then "Figure)". The 8 skipped is the length of
    // "SEFigure".
    const auto head = kid_ref_head_at(context, at);
    if (!head || !word_at(context, head->end, "SEFigure")) {
      continue;
    }
    const size_t role = skip_blanks(context, head->end + 8);
    if (role == head->end + 8 || !word_at(context, role, "Figure)")) {
      continue;
    }
    try {
      // The first match decides: a number that does not parse ends the search rather than moving
      // on to a later kid.
      return std::stoi(std::string(head->num));
    } catch (const std::exception &) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The first call for a file loads through the shared document; later calls answer from the memo.
// The index is returned as a copy of the memoized map.
FigureIndex _build_figure_index(const std::string &pdf_path) {
  return figure_memo()
      .get_or_load(FileKey::of(pdf_path),
                   [&] { return std::make_shared<const FileFigures>(compute(pdf_path)); })
      ->index;
}

std::optional<FigurePlace> resolve_figure_index(const std::string &pdf_path, int objnum) {
  const FigureIndex index = _build_figure_index(pdf_path);
  const auto it = index.find(objnum);
  return it == index.end() ? std::nullopt : std::optional(it->second);
}

namespace {

// Reads only the page's own /XObject entries, not those of nested forms as image_objnum does.
std::vector<std::string> image_names(const Document &doc, int page_1based) {
  std::vector<std::string> names;
  const Object xobjects = doc.page(page_1based).get("Resources").get("XObject");
  for (const std::string &key : xobjects.keys()) {
    if (xobjects.get(key).get("Subtype").name() == "Image") {
      names.push_back(key);
    }
  }
  // Numbered names in the order of their numbers: Im2 is the page's image before Im10.
  std::sort(names.begin(), names.end(),
            [](const std::string &a, const std::string &b) { return natural_less(a, b); });
  return names;
}

} // namespace

std::vector<std::string> page_image_names(const std::string &pdf_path, int page_1based) {
  // Opens its own document; an unreadable file or a page out of range gives an empty list.
  auto doc = open_doc(pdf_path);
  return doc ? image_names(*doc, page_1based) : std::vector<std::string>{};
}

ImageResult extract_image_png_by_name(const std::string &pdf_path, int page_1based,
                                      const std::string &xobject_name) {
  // Failures are checked in order: unreadable file, page out of range, no image of that name,
  // failed decode.
  ImageResult result;
  auto doc = open_doc(pdf_path);
  if (!doc) {
    result.failure = ImageResult::Failure::unreadable;
    result.error = "PDF nicht lesbar";
    return result;
  }
  if (page_1based < 1 || page_1based > doc->page_count()) {
    result.failure = ImageResult::Failure::page_out_of_range;
    result.error = "page out of range";
    return result;
  }
  if (!image_objnum(*doc, page_1based, xobject_name)) {
    result.failure = ImageResult::Failure::not_on_page;
    result.error = "xobject not on this page";
    return result;
  }
  const auto image = decode_by_name(pdf_path, *doc, page_1based, xobject_name);
  if (!image) {
    result.failure = ImageResult::Failure::decode_failed;
    result.error = "image decode failed";
    return result;
  }
  // An image with alpha is composited before encoding, and the PNG is written without an alpha
  // channel.
  result.png = encode_png(image->has_alpha ? composite_on_grey(*image) : *image, false);
  return result;
}

std::optional<std::string> extract_page_image(const std::string &pdf_path, int page_1based,
                                              int index, int max_dimension) {
  auto doc = open_doc(pdf_path);
  if (!doc || page_1based < 1 || page_1based > doc->page_count() || index < 0) {
    return std::nullopt;
  }
  // MCID path: only when this process already indexed the file's figures.
  std::optional<std::vector<int>> mcids;
  {
    // A memo lookup only, not a load, so the MCID path is taken only when the index is already
    // held.
    if (const auto files = figure_memo().get(FileKey::of(pdf_path))) {
      const auto page_it = files->figures_by_page.find(page_1based);
      if (page_it != files->figures_by_page.end() &&
          static_cast<size_t>(index) < page_it->second.size()) {
        const auto m = files->figure_mcids.find(page_it->second[static_cast<size_t>(index)]);
        // A figure without marked content falls through to the name path below.
        if (m != files->figure_mcids.end() && !m->second.empty()) {
          mcids = m->second;
        }
      }
    }
  }
  if (mcids) {
    auto reader = ContentReader::open(pdf_path);
    std::map<int, std::string> drawn; // innermost non-null MCID -> first XObject name
    const int content_page =
        reader ? content_page_for_objnum(*reader, doc->page(page_1based).objnum(), page_1based) : 0;
    if (content_page > 0) {
      const PageContent content = reader->read_page(content_page);
      // The open marked-content sections. Each image or form drawn is credited to the innermost
      // section that has an MCID, and emplace keeps the first XObject per MCID. Example: a section
      // with MCID 4, then one without an MCID, then an image Im2 records 4 → Im2.
      std::vector<std::optional<int>> stack;
      for (const ContentEvent &e : content.events) {
        if (e.type == ContentEvent::Type::begin_marked) {
          stack.push_back(e.mcid);
        } else if (e.type == ContentEvent::Type::end_marked && !stack.empty()) {
          stack.pop_back();
        } else if ((e.type == ContentEvent::Type::image ||
                    e.type == ContentEvent::Type::begin_form) &&
                   !e.xobject_name.empty()) {
          for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (*it) {
              drawn.emplace(**it, e.xobject_name);
              break;
            }
          }
        }
      }
    }
    // The figure's MCIDs in /K order: the first whose XObject decodes to a non-blank image wins. A
    // form name gives nothing here, because only images match by name.
    for (const int mcid : *mcids) {
      const auto it = drawn.find(mcid);
      if (it == drawn.end()) {
        continue;
      }
      if (auto png =
              preview_png(decode_by_name(pdf_path, *doc, page_1based, it->second), max_dimension)) {
        return png;
      }
    }
    // Once the MCID path is taken, the name path is not tried.
    return render_page_thumb(pdf_path, page_1based, max_dimension);
  }
  // Without MCIDs, `index` picks among the page's own image names in natural order; an index past
  // them gives the thumbnail.
  const std::vector<std::string> names = image_names(*doc, page_1based);
  if (static_cast<size_t>(index) >= names.size()) {
    return render_page_thumb(pdf_path, page_1based, max_dimension);
  }
  if (auto png = preview_png(
          decode_by_name(pdf_path, *doc, page_1based, names[static_cast<size_t>(index)]),
          max_dimension)) {
    return png;
  }
  return render_page_thumb(pdf_path, page_1based, max_dimension);
}

FigureIndexDiagnosis diagnose_figure_index(const std::string &pdf_path) {
  FigureIndexDiagnosis out;
  auto doc = open_doc(pdf_path);
  if (!doc) {
    out.error = "PDF nicht lesbar";
    return out;
  }
  out.total_pages = doc->page_count();
  // Repeats the walk and the parent-tree read on its own document to count what each stage found.
  // It then lists every figure that the memoized index lacks, with the facts that could have
  // placed it.
  Walk w = walk_structure(*doc);
  if (!w.error.empty()) {
    out.error = w.error;
    return out;
  }
  std::string tree_error;
  const std::map<int, int> by_parent = parent_tree_pages(*doc, &tree_error);
  const FigureIndex index = _build_figure_index(pdf_path);
  out.walk_figures_total = w.all_figures.size();
  out.walk_figures_with_page = w.figures_with_page.size();
  out.parent_tree_entries = by_parent.size();
  out.resolved_total = index.size();
  for (const int figure : w.all_figures) {
    if (index.count(figure)) {
      continue;
    }
    UnresolvedFigure unresolved;
    unresolved.object_id = figure;
    for (const int a : w.ancestors[figure]) {
      unresolved.ancestor_chain.emplace_back(a, w.types[a]);
    }
    const Object element = doc->object(figure);
    for (const Object &kid : element.get("K").as_list()) {
      if (kid.is_integer()) {
        unresolved.k_child_types.push_back("MCID:" + std::to_string(*kid.as_int()));
      } else if (kid.is_dict()) {
        const std::string t = kid.get("Type").name();
        unresolved.k_child_types.push_back(t.empty() ? "<dict ohne /Type>" : t);
        // True once any MCR or OBJR kid carries /Pg.
        unresolved.k_has_mcr_or_objr_pg =
            unresolved.k_has_mcr_or_objr_pg || ((t == "MCR" || t == "OBJR") && kid.has("Pg"));
      } else {
        unresolved.k_child_types.push_back("<null>");
      }
    }
    unresolved.has_own_pg = element.has("Pg");
    unresolved.in_parent_tree_map = by_parent.count(figure) > 0;
    for (const int a : w.ancestors[figure]) {
      unresolved.ancestor_in_parent_tree_map =
          unresolved.ancestor_in_parent_tree_map || by_parent.count(a);
    }
    out.unresolved.push_back(std::move(unresolved));
  }
  if (!tree_error.empty()) {
    out.parent_tree_error = tree_error;
  }
  return out;
}

// Clears only the figure memo; documents in the shared cache stay open.
void clear_figure_caches() { figure_memo().clear(); }

} // namespace zelvora::pdf
