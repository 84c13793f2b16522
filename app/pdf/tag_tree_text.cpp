// The text phase of the tag tree: the visible text, images and content order of every node,
// read from the pages' content within a time budget.

#include "tag_tree_internal.hpp"

#include "content.hpp"
#include "text_decode.hpp"
#include "util/text.hpp"

#include <set>

namespace zelvora::pdf {

namespace {

using tag_tree_internal::Clock;

// Holds the state of one text run: the lazily opened content reader, a per-page cache of MCID
// maps, and the (page, MCID) pairs claimed by Figures.
class TextPhase {
public:
  TextPhase(const Document &doc, std::optional<Clock::time_point> deadline,
            const std::map<std::string, std::map<int, int>> &stream_mcids)
      : doc_(doc), path_(doc.path()), page_count_(doc.page_count()), deadline_(deadline),
        stream_mcids_(stream_mcids) {}

  bool truncated() const { return truncated_; }
  std::vector<std::string> &warnings() { return warnings_; }

  // Order matters here. Pages are spread first, so claims and resolution see inherited pages.
  // Figure claims are collected before any node resolves, so an earlier non-Figure cannot take an
  // image a Figure owns. The walk is pre-order, with children pushed in reverse so they are
  // visited in document order.
  void run(StructureNode &root) {
    propagate_pages(root);
    claim_figures(root);
    std::vector<StructureNode *> stack{&root};
    while (!stack.empty()) {
      StructureNode *node = stack.back();
      stack.pop_back();
      resolve(*node);
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        stack.push_back(&*it);
      }
    }
  }

private:
  // Uses the role when it is non-empty, otherwise the structure type.
  static std::string kind_of_node(const StructureNode &n) {
    return clean_type_name(n.role && !n.role->empty() ? *n.role : n.structure_type);
  }

  static void propagate_pages(StructureNode &root) {
    // Upward in post-order: a node without a page takes its first child's page.
    std::vector<std::pair<StructureNode *, bool>> stack{{&root, false}};
    while (!stack.empty()) {
      auto [node, expanded] = stack.back();
      stack.pop_back();
      if (!expanded) {
        stack.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
          stack.emplace_back(&*it, false);
        }
        continue;
      }
      // Example: a P without a page whose first paged child is on page 4 gets 4, and its page-less
      // siblings then take it downward. Post-order lets a page rise several levels.
      if (!node->page) {
        for (const StructureNode &child : node->children) {
          if (child.page) {
            node->page = child.page;
            break;
          }
        }
      }
    }
    // Downward in pre-order: a node still without a page takes its parent's.
    std::vector<StructureNode *> down{&root};
    while (!down.empty()) {
      StructureNode *node = down.back();
      down.pop_back();
      for (auto &child : node->children) {
        if (!child.page) {
          child.page = node->page;
        }
        down.push_back(&child);
      }
    }
  }

  // The page comes from the MCR page when there is one, else from the node's page. With no page at
  // all, the MCID is not claimed.
  void claim_figures(const StructureNode &root) {
    walk_tree(root, [&](const StructureNode &n) {
      if (kind_of_node(n) != "Figure") {
        return true;
      }
      for (const int mcid : n.mcids) {
        const auto it = n.mcid_pages.find(mcid);
        const std::optional<int> page =
            it != n.mcid_pages.end() ? std::optional(it->second) : n.page;
        if (page) {
          claimed_.insert({*page, mcid});
        }
      }
      return true;
    });
  }

  // Each page is read at most once. Empty results are cached too, for out-of-range pages
  // (including 0), a passed deadline and failures, so a page that timed out is never retried
  // within the run.
  const McidMaps &maps_for(int page) {
    if (const auto it = cache_.find(page); it != cache_.end()) {
      return it->second;
    }
    McidMaps maps;
    if (page >= 1 && page <= page_count_) {
      // Checked before reading. read_page also receives the deadline and can abort midway.
      if (deadline_ && Clock::now() >= *deadline_) {
        truncated_ = true;
      } else if (const int content_page = content_page_of(page); content_page > 0) {
        PageContent content = reader_->read_page(content_page, deadline_);
        if (content.aborted) {
          truncated_ = true;
        } else if (content.over_budget) {
          // Running over budget warns for that page but does not mark the run as truncated.
          warnings_.push_back(content.error);
        } else if (content.ok) {
          maps = build_mcid_maps(content);
          for (auto &[mcid, text] : maps.text) {
            text = collapse_whitespace(text);
          }
        }
      }
    }
    return cache_.emplace(page, std::move(maps)).first->second;
  }

  // The content reader's page for a page of the object model, matched by object number: on a
  // damaged file the two libraries may repair the page list differently, and text must never
  // be attached to the wrong page. 0 when there is no such page.
  int content_page_of(int page) {
    if (!reader()) {
      return 0;
    }
    if (content_pages_.empty()) {
      // Built once. If two pages share an object number, emplace keeps the first.
      for (int i = 1; i <= reader_->page_count(); ++i) {
        content_pages_.emplace(reader_->page_objnum(i), i);
      }
    }
    const int objnum = doc_.page(page).objnum();
    const auto it = content_pages_.find(objnum);
    // Object number 0 never matches.
    if (objnum > 0 && it != content_pages_.end()) {
      return it->second;
    }
    // This warning appears once per run, however many pages mismatch.
    if (!mismatch_reported_) {
      mismatch_reported_ = true;
      warnings_.push_back("Seitenzuordnung uneinheitlich (beschaedigte Datei?): Textauszuege fuer "
                          "betroffene Seiten nicht verfuegbar.");
    }
    return 0;
  }

  // Opening is tried only once. After a failure, each call returns null without retrying or
  // repeating the warning.
  ContentReader *reader() {
    if (!reader_ && !reader_failed_) {
      std::string error;
      reader_ = ContentReader::open(path_, &error);
      if (!reader_) {
        reader_failed_ = true;
        warnings_.push_back("Text-Aufloesung fehlgeschlagen: " + error);
      }
    }
    return reader_.get();
  }

  // The MCR page wins, then the node's page, then 0. Page 0 fails the range check in maps_for and
  // gives empty maps.
  int page_of(const StructureNode &node, int mcid) const {
    const auto it = node.mcid_pages.find(mcid);
    return it != node.mcid_pages.end() ? it->second : node.page.value_or(0);
  }

  // Nodes without MCIDs, or with neither a usable page nor MCR pages, are left untouched, korder
  // included.
  void resolve(StructureNode &node) {
    if (node.mcids.empty()) {
      return;
    }
    const bool page_ok = node.page && *node.page >= 1 && *node.page <= page_count_;
    if (!page_ok && node.mcid_pages.empty()) {
      return;
    }
    const bool figure = kind_of_node(node) == "Figure";
    // Takes the first MCID whose content is an XObject. Non-Figure nodes skip MCIDs claimed by a
    // Figure, and any image they do find is marked misplaced. An existing image_xobject is kept.
    if (!node.image_xobject) {
      for (const int mcid : node.mcids) {
        const int page = page_of(node, mcid);
        const McidMaps &maps = maps_for(page);
        const auto it = maps.xobject.find(mcid);
        if (it == maps.xobject.end() || (!figure && claimed_.count({page, mcid}))) {
          continue;
        }
        node.image_xobject = it->second;
        node.misplaced_image = !figure;
        break;
      }
    }
    // Figures get an image but no text.
    if (!figure) {
      attach_text(node);
    }
    // korder has served attach_text by now, and it is cleared for Figures as well.
    node.korder.clear();
  }

  void attach_text(StructureNode &node) {
    std::vector<int> ordered = node.mcids;
    std::map<int, std::string> texts;
    std::string joined;
    const auto streams = stream_mcids_.find(node.node_id);
    for (const int mcid : ordered) {
      const McidMaps &maps = maps_for(page_of(node, mcid));
      const std::map<int, std::string> *source = &maps.text;
      // MCIDs the builder linked to a form stream are read from that form's text. When that form
      // has no text, the MCID yields nothing rather than falling back to the page text.
      if (streams != stream_mcids_.end()) {
        if (const auto form = streams->second.find(mcid); form != streams->second.end()) {
          const auto in_form = maps.form_text.find(form->second);
          // A static empty map keeps `source` valid after the block ends.
          static const std::map<int, std::string> none;
          source = in_form == maps.form_text.end() ? &none : &in_form->second;
        }
      }
      const auto it = source->find(mcid);
      if (it == source->end() || it->second.empty()) {
        continue;
      }
      texts[mcid] = collapse_whitespace(it->second);
      // Pieces are joined with single spaces in MCID order: "Hallo" and "Welt" give "Hallo Welt".
      joined += (joined.empty() ? "" : " ") + texts[mcid];
    }
    joined = std::string(trim_ascii(joined));
    if (!joined.empty()) {
      // Glyph salad clears node.text to nullopt. An empty join leaves node.text as it was.
      node.text = is_glyph_salad(joined) ? std::nullopt : std::optional(joined);
    }
    struct Item {
      bool is_text;
      std::string text;
      int child;
    };
    std::vector<Item> items;
    // Follows the /K order. MCIDs with missing or glyph-salad text are dropped, and child indices
    // are bounds-checked.
    for (const auto &[kind, value] : node.korder) {
      if (kind == 'm') {
        const auto it = texts.find(value);
        if (it != texts.end() && !is_glyph_salad(it->second)) {
          items.push_back({true, it->second, 0});
        }
      } else if (kind == 'c' && value >= 0 && static_cast<size_t>(value) < node.children.size()) {
        items.push_back({false, {}, value});
      }
    }
    int last_text = -1;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_text) {
        last_text = static_cast<int>(i);
      }
    }
    std::vector<ContentItem> seq;
    bool any_text = false, any_child = false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_text) {
        seq.push_back({std::move(items[i].text), 0});
        any_text = true;
        continue;
      }
      const StructureNode &child = node.children[static_cast<size_t>(items[i].child)];
      // Example: text A, child X, text B, child Y, where Y's kind is not in INLINE_LEVEL_TAGS. X
      // is kept because it comes before the last text, and Y is left out, giving A, X, B.
      if (INLINE_LEVEL_TAGS.count(kind_of_node(child)) || static_cast<int>(i) < last_text) {
        seq.push_back({std::nullopt, items[i].child});
        any_child = true;
      }
    }
    // Only mixed content is stored. Text alone or children alone leave content_seq unchanged.
    if (any_text && any_child) {
      node.content_seq = std::move(seq);
    }
  }

  const Document &doc_;
  std::string path_;
  int page_count_;
  std::optional<Clock::time_point> deadline_;
  const std::map<std::string, std::map<int, int>> &stream_mcids_;
  std::map<int, int> content_pages_; // page object number -> content reader's page
  bool mismatch_reported_ = false;
  std::unique_ptr<ContentReader> reader_;
  bool reader_failed_ = false;
  bool truncated_ = false;
  // MCID maps by page number, filled by maps_for.
  std::map<int, McidMaps> cache_;
  std::set<std::pair<int, int>> claimed_;
  std::vector<std::string> warnings_;
};

} // namespace

namespace tag_tree_internal {

TextPhaseResult attach_texts(const Document &doc, std::optional<Clock::time_point> deadline,
                             const std::map<std::string, std::map<int, int>> &stream_mcids,
                             StructureNode &root) {
  TextPhase phase(doc, deadline, stream_mcids);
  // An exception ends the phase with a warning. Nodes resolved before it keep their texts and
  // images.
  try {
    phase.run(root);
  } catch (const std::exception &e) {
    phase.warnings().push_back(std::string("Text-Aufloesung fehlgeschlagen: ") + e.what());
  }
  return {phase.truncated(), std::move(phase.warnings())};
}

} // namespace tag_tree_internal

} // namespace zelvora::pdf
