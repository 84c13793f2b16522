// The only unit that includes poppler's core headers.
#include "content.hpp"
#include "page_guard.hpp"
#include "poppler_setup.hpp"

#include "util/text.hpp"

#include <poppler/Catalog.h>
#include <poppler/Error.h>
#include <poppler/GfxFont.h>
#include <poppler/GfxState.h>
#include <poppler/GlobalParams.h>
#include <poppler/OutputDev.h>
#include <poppler/PDFDoc.h>
#include <poppler/Page.h>
#include <poppler/Stream.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace zelvora::pdf {

namespace {

// Where collect_error puts library messages; open, read_page, decode_image and PopplerMessages
// point it at their own vector while poppler_lock is held, and while it is null, messages are
// dropped.
std::vector<std::string> *g_warning_sink = nullptr;

// Adds one message to the current sink, at most 200 per sink, with the byte offset when the
// library gives one: "Bad xref" at 120 becomes "Bad xref (Position 120)".
void collect_error(ErrorCategory, Goffset pos, const char *msg) {
  if (g_warning_sink && g_warning_sink->size() < 200) {
    std::string text = msg ? msg : "";
    if (pos >= 0) {
      text += " (Position " + std::to_string(pos) + ")";
    }
    g_warning_sink->push_back(sanitize_utf8(text));
  }
}

} // namespace

// A function-local static, so it exists before first use. Being recursive, a thread that already
// holds it can lock it again.
std::recursive_mutex &poppler_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// call_once makes sure the global parameters and the error callback are set up only once per
// process, under the lock so no other library call runs meanwhile.
void ensure_poppler_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard lock(poppler_lock());
    // Deliberately never destroyed: cached documents are torn down at exit after any static
    // initialiser would be, and they still need the global parameters.
    [[maybe_unused]] static const GlobalParamsIniter *initer =
        new GlobalParamsIniter(collect_error);
    // Sends the library's later error reports to collect_error as well.
    setErrorCallback(collect_error);
  });
}

// Saves the active sink and puts its own in place; the destructor puts the saved one back, so
// nested scopes hand back the outer sink.
PopplerMessages::PopplerMessages() : previous_(g_warning_sink) { g_warning_sink = &messages_; }
PopplerMessages::~PopplerMessages() { g_warning_sink = previous_; }

namespace {

// Turns the library's fixed-point colour component into a double, clamped to 0..1.
double clamp01(GfxColorComp c) { return std::clamp(colToDbl(c), 0.0, 1.0); }

// Collects the events of one page.
class EventCollector : public OutputDev {
public:
  // origin_x and origin_y are the media box's lower-left corner. They are added to each
  // transformed point, so that positions from a pass drawn from the media box come out in default
  // user space.
  EventCollector(PageContent &page, double origin_x, double origin_y,
                 const std::map<int, std::string> &xobject_names,
                 std::optional<std::chrono::steady_clock::time_point> deadline)
      : page_(page), ox_(origin_x), oy_(origin_y), names_(xobject_names), deadline_(deadline) {}

  // y grows upwards as in PDF; each glyph arrives through drawChar; Type 3 glyph procedures are
  // not run; paths and images are reported as well.
  bool upsideDown() override { return false; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return true; }

  // The library calls this through abort_check during the pass. It marks the page aborted once the
  // deadline has passed, and it also ends a capture pass as soon as its image has been found.
  bool expired() {
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
      page_.aborted = true;
    }
    return page_.aborted || (capture_ && captured_);
  }

  // Decode the first draw of image `objnum` instead of collecting events.
  void capture(int objnum, long long max_pixels, std::optional<RgbaImage> *out) {
    // Zero means no capture; wants() checks this field before any other.
    capture_ = objnum;
    capture_max_ = max_pixels;
    capture_out_ = out;
  }

  // One run per text-showing operator (Tj, TJ, ', "): a TJ array's kerned pieces belong
  // together; blanks are put where its numbers move the pen a word apart.
  void beginStringOp(GfxState *state) override { start_run(state); }

  // Font size, font, fill colour and render mode are taken once, at the start of the run. The font
  // index is looked up only when the font object changes. With fonts ["A","B"] and a new font "C",
  // the search misses, the index becomes 2, and "C" is appended at that index.
  void start_run(GfxState *state) {
    in_string_ = true;
    current_ = ContentEvent{};
    current_.type = ContentEvent::Type::text;
    current_.font_size = state->getTransformedFontSize();
    const auto &font = state->getFont();
    if (font.get() != last_font_) {
      last_font_ = font.get();
      last_font_index_ = -1;
      if (font && font->getName()) {
        const std::string &name = *font->getName();
        const auto it = std::find(page_.fonts.begin(), page_.fonts.end(), name);
        last_font_index_ = static_cast<int>(it - page_.fonts.begin());
        if (it == page_.fonts.end()) {
          page_.fonts.push_back(name);
        }
      }
    }
    current_.font = last_font_index_;
    GfxRGB rgb;
    state->getFillRGB(&rgb);
    current_.r = clamp01(rgb.r);
    current_.g = clamp01(rgb.g);
    current_.b = clamp01(rgb.b);
    current_.render_mode = state->getRender();
  }

  void drawChar(GfxState *state, double x, double y, double dx, double dy, double, double, CharCode,
                int, const Unicode *u, int uLen) override {
    double px, py, ex, ey;
    state->transform(x, y, &px, &py);
    state->transform(x + dx, y + dy, &ex, &ey);
    // This drawChar call starts a run, because no beginStringOp came before it.
    if (!in_string_) { // a glyph outside an operator bracket (Type 3 text): its own run
      start_run(state);
    }
    // The first glyph gives the run its origin. A later glyph adds a blank when its origin lies
    // more than a quarter of the font size (at least 1) from the previous pen end. In a 12 pt run
    // the limit is 3, so a 4 pt gap gives a blank. No blank is added when the text is empty,
    // already ends in a blank, or the glyph is itself a space.
    if (current_.glyphs == 0) {
      current_.x = px + ox_;
      current_.y = py + oy_;
    } else if (!current_.text.empty() && current_.text.back() != ' ' &&
               std::hypot(px + ox_ - current_.end_x, py + oy_ - current_.end_y) >
                   0.25 * std::max(current_.font_size, 1.0) &&
               !(uLen == 1 && u[0] == ' ')) {
      current_.text.push_back(' ');
    }
    // The pen end after this glyph's advance, which the next glyph's gap is measured from.
    current_.end_x = ex + ox_;
    current_.end_y = ey + oy_;
    ++current_.glyphs;
    // A glyph without a Unicode mapping (uLen 0) adds no text but is still counted in glyphs.
    for (int i = 0; i < uLen; ++i) {
      append_utf8(current_.text, static_cast<char32_t>(u[i]));
    }
  }

  // A run is kept only if it drew a glyph. The reset clears the state so that a stray glyph
  // afterwards starts a fresh run.
  void endStringOp(GfxState *) override {
    if (in_string_ && current_.glyphs > 0) {
      page_.events.push_back(std::move(current_));
    }
    in_string_ = false;
    current_ = ContentEvent{};
  }

  // Keeps the tag and, from the property dictionary, an integer MCID and name-valued /Type and
  // /Subtype. has_properties records that a dictionary was present even if it has none of these
  // keys.
  void beginMarkedContent(const char *name, Dict *properties) override {
    ContentEvent e;
    e.type = ContentEvent::Type::begin_marked;
    e.tag = name ? name : "";
    if (properties) {
      e.has_properties = true;
      Object mcid = properties->lookup("MCID");
      if (mcid.isInt()) {
        e.mcid = mcid.getInt();
      }
      Object type = properties->lookup("Type");
      if (type.isName()) {
        e.artifact_type = type.getName();
      }
      Object subtype = properties->lookup("Subtype");
      if (subtype.isName()) {
        e.artifact_subtype = subtype.getName();
      }
    }
    page_.events.push_back(std::move(e));
  }

  // Carries no data: it is matched to its begin_marked only by event order.
  void endMarkedContent(GfxState *) override {
    ContentEvent e;
    e.type = ContentEvent::Type::end_marked;
    page_.events.push_back(std::move(e));
  }

  void beginForm(Ref id) override { form_event(ContentEvent::Type::begin_form, id); }
  void endForm(Ref id) override { form_event(ContentEvent::Type::end_form, id); }

  void stroke(GfxState *state) override { path_event(state, ContentEvent::Paint::stroke); }
  void fill(GfxState *state) override { path_event(state, ContentEvent::Paint::fill); }
  void eoFill(GfxState *state) override { path_event(state, ContentEvent::Paint::eofill); }

  // Stencil masks are recorded but never captured.
  void drawImageMask(GfxState *state, ::Object *ref, Stream *str, int width, int height,
                     bool invert, bool interpolate, bool inlineImg) override {
    image_event(state, ref, inlineImg);
    OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
  }
  void drawImage(GfxState *state, ::Object *ref, Stream *str, int width, int height,
                 GfxImageColorMap *colorMap, bool interpolate, const int *maskColors,
                 bool inlineImg) override {
    // When this draw is the image being captured, it is decoded, colour key included, and no image
    // event is recorded for it.
    if (wants(ref, width, height)) {
      finish_capture(decode(str, width, height, colorMap, maskColors));
      return;
    }
    image_event(state, ref, inlineImg);
    OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors,
                         inlineImg);
  }
  void drawMaskedImage(GfxState *state, ::Object *ref, Stream *str, int width, int height,
                       GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth,
                       int maskHeight, bool maskInvert, bool maskInterpolate) override {
    // Images with a stencil-mask stream are only recorded, never captured.
    image_event(state, ref, false);
    OutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr,
                               maskWidth, maskHeight, maskInvert, maskInterpolate);
  }
  void drawSoftMaskedImage(GfxState *state, ::Object *ref, Stream *str, int width, int height,
                           GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr,
                           int maskWidth, int maskHeight, GfxImageColorMap *maskColorMap,
                           bool maskInterpolate) override {
    // A capture here also needs the soft mask to be within the pixel cap, because the mask is
    // decoded at its own size.
    if (wants(ref, width, height) &&
        static_cast<long long>(maskWidth) * maskHeight <= capture_max_) {
      RgbaImage image = decode(str, width, height, colorMap);
      apply_mask(image, maskStr, maskWidth, maskHeight, maskColorMap, false);
      finish_capture(std::move(image));
      return;
    }
    image_event(state, ref, false);
    OutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr,
                                   maskWidth, maskHeight, maskColorMap, maskInterpolate);
  }

private:
  // Inline images have no reference, so they never match. Example: with the default cap of
  // 40,000,000, an 8000 x 6000 image (48,000,000 pixels) is not captured and is recorded as an
  // ordinary event.
  bool wants(::Object *ref, int width, int height) const {
    return capture_ && !captured_ && ref && ref->isRef() && ref->getRef().num == capture_ &&
           width > 0 && height > 0 && static_cast<long long>(width) * height <= capture_max_;
  }

  // Pixels through the colour space; with a colour key, pixels whose components all lie in its
  // ranges are clear.
  static RgbaImage decode(Stream *str, int width, int height, GfxImageColorMap *colorMap,
                          const int *maskColors = nullptr) {
    // Each row is read through an ImageStream that unpacks the samples to one byte per component.
    // Each pixel goes through the colour map to RGB.
    RgbaImage image;
    const int comps = colorMap->getNumPixelComps();
    ImageStream stream(str, width, comps, colorMap->getBits());
    stream.reset();
    image.width = width;
    image.height = height;
    // Every byte starts at 255, so rows the stream fails to deliver stay opaque white. For
    // example, 100 x 50 pixels take 20,000 bytes.
    image.pixels.assign(static_cast<size_t>(width) * height * 4, 255);
    for (int y = 0; y < height; ++y) {
      unsigned char *line = stream.getLine();
      if (!line) {
        break;
      }
      unsigned char *row = &image.pixels[static_cast<size_t>(y) * width * 4];
      for (int x = 0; x < width; ++x) {
        GfxRGB rgb;
        colorMap->getRGB(line + static_cast<size_t>(x) * comps, &rgb);
        row[4 * x] = colToByte(rgb.r);
        row[4 * x + 1] = colToByte(rgb.g);
        row[4 * x + 2] = colToByte(rgb.b);
        if (maskColors) {
          // maskColors holds one min/max pair per component, compared with the raw sample values.
          // The pixel turns clear only when every component lies inside its pair.
          bool keyed = true;
          for (int c = 0; c < comps && keyed; ++c) {
            const int v = line[static_cast<size_t>(x) * comps + c];
            keyed = v >= maskColors[2 * c] && v <= maskColors[2 * c + 1];
          }
          if (keyed) {
            row[4 * x + 3] = 0;
            image.has_alpha = true;
          }
        }
      }
    }
    stream.close();
    return image;
  }

  // Alpha from a soft mask (grey values) or a stencil mask (one bit), sampled to the image.
  static void apply_mask(RgbaImage &image, Stream *mask, int mw, int mh, GfxImageColorMap *maskMap,
                         bool invert) {
    // The mask is first read into a grid of its own size and then sampled to the image. An empty
    // image or an empty mask leaves the image as it is.
    if (image.pixels.empty() || mw <= 0 || mh <= 0) {
      return;
    }
    std::vector<unsigned char> alpha(static_cast<size_t>(mw) * mh, 255);
    // Soft masks are grey levels; stencil masks are bits, a set bit painting unless inverted.
    ImageStream stream(mask, mw, maskMap ? maskMap->getNumPixelComps() : 1,
                       maskMap ? maskMap->getBits() : 1);
    stream.reset();
    for (int y = 0; y < mh; ++y) {
      unsigned char *line = stream.getLine();
      if (!line) {
        break;
      }
      for (int x = 0; x < mw; ++x) {
        unsigned char value = 0;
        if (maskMap) {
          GfxGray gray;
          maskMap->getGray(line + x, &gray);
          value = colToByte(gray);
        } else {
          // For a stencil mask, a nonzero sample paints (alpha 255), and invert reverses that.
          value = (line[x] != 0) != invert ? 255 : 0;
        }
        alpha[static_cast<size_t>(y) * mw + x] = value;
      }
    }
    stream.close();
    for (int y = 0; y < image.height; ++y) {
      // Nearest-neighbour sampling: with an image 100 rows tall and a mask 50 rows tall, image row
      // 37 reads mask row 37*50/100 = 18. The 64-bit product keeps large sizes from overflowing.
      const int my = static_cast<int>(static_cast<long long>(y) * mh / image.height);
      for (int x = 0; x < image.width; ++x) {
        const int mx = static_cast<int>(static_cast<long long>(x) * mw / image.width);
        const unsigned char a = alpha[static_cast<size_t>(my) * mw + mx];
        image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + 3] = a;
        // Becomes true if any sample is below 255, and stays true if the colour key had already
        // set it.
        image.has_alpha = image.has_alpha || a != 255;
      }
    }
  }

  // captured_ is set even when decoding gave no pixels, so that expired() still ends the pass. An
  // empty result leaves the output unset.
  void finish_capture(RgbaImage image) {
    captured_ = true;
    if (capture_out_ && !image.pixels.empty()) {
      *capture_out_ = std::move(image);
    }
  }

  // The object number is 0 when the reference has no positive number. A resource name is attached
  // only when the page's resource names include that number.
  void form_event(ContentEvent::Type type, Ref id) {
    ContentEvent e;
    e.type = type;
    e.objnum = id.num > 0 ? id.num : 0;
    if (const auto it = names_.find(e.objnum); it != names_.end()) {
      e.xobject_name = it->second;
    }
    page_.events.push_back(std::move(e));
  }

  // An image fills the unit square of the current transformation. Its box spans the four
  // transformed corners plus the page origin. It starts inverted so that the first corner sets
  // every edge.
  Box transformed_unit_square(GfxState *state) const {
    Box box{1e300, 1e300, -1e300, -1e300};
    for (const auto &[ux, uy] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
      double x, y;
      state->transform(ux, uy, &x, &y);
      extend(box, x + ox_, y + oy_);
    }
    return box;
  }

  static void extend(Box &box, double x, double y) {
    box.x0 = std::min(box.x0, x);
    box.y0 = std::min(box.y0, y);
    box.x1 = std::max(box.x1, x);
    box.y1 = std::max(box.y1, y);
  }

  void image_event(GfxState *state, ::Object *ref, bool inline_image) {
    ContentEvent e;
    e.type = ContentEvent::Type::image;
    e.inline_image = inline_image;
    if (ref && ref->isRef()) {
      e.objnum = ref->getRef().num;
      if (const auto it = names_.find(e.objnum); it != names_.end()) {
        e.xobject_name = it->second;
      }
    }
    e.box = transformed_unit_square(state);
    page_.events.push_back(std::move(e));
  }

  // The box spans every point of every subpath, curve control points included, so a curve's box
  // can be larger than what is painted. A path with no points leaves the box inverted, and it is
  // then reset to all zeros.
  void path_event(GfxState *state, ContentEvent::Paint paint) {
    ContentEvent e;
    e.type = ContentEvent::Type::path;
    e.paint = paint;
    Box box{1e300, 1e300, -1e300, -1e300};
    const GfxPath *path = state->getPath();
    for (int i = 0; path && i < path->getNumSubpaths(); ++i) {
      const GfxSubpath *sub = path->getSubpath(i);
      for (int j = 0; j < sub->getNumPoints(); ++j) {
        double x, y;
        state->transform(sub->getX(j), sub->getY(j), &x, &y);
        extend(box, x + ox_, y + oy_);
      }
    }
    if (box.x0 > box.x1) {
      box = Box{};
    }
    e.box = box;
    // Only fills record a colour. Stroked paths keep r, g, b at 0.
    if (paint != ContentEvent::Paint::stroke) {
      GfxRGB rgb;
      state->getFillRGB(&rgb);
      e.r = clamp01(rgb.r);
      e.g = clamp01(rgb.g);
      e.b = clamp01(rgb.b);
    }
    page_.events.push_back(std::move(e));
  }

  // The result being filled, held by reference; it must outlive the collector.
  PageContent &page_;
  double ox_, oy_;
  const std::map<int, std::string> &names_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool in_string_ = false;
  ContentEvent current_;
  // Compared only by address, to tell when the font object changes.
  const GfxFont *last_font_ = nullptr;
  int last_font_index_ = -1;
  int capture_ = 0;
  long long capture_max_ = 0;
  bool captured_ = false;
  // The caller's slot that finish_capture writes the decoded image into.
  std::optional<RgbaImage> *capture_out_ = nullptr;
};

// The library's abort callback; data is the collector passed with it to displayPage.
bool abort_check(void *data) { return static_cast<EventCollector *>(data)->expired(); }
// Returns false for each annotation, so no annotation is drawn.
bool skip_annotations(Annot *, void *) { return false; }

// Resource names of the XObjects a page can draw: its own and, recursively, those of its
// form XObjects (first name wins; depth and count bounded).
void collect_xobject_names(XRef *xref, ::Object resources, std::map<int, std::string> &names,
                           int depth) {
  // The search stops below 8 levels of nested forms or beyond 10,000 names, and when the resources
  // are not a dictionary.
  if (depth > 8 || names.size() > 10000 || !resources.isDict()) {
    return;
  }
  ::Object xobjects = resources.dictLookup("XObject");
  if (!xobjects.isDict()) {
    return;
  }
  Dict *dict = xobjects.getDict();
  for (int i = 0; i < dict->getLength(); ++i) {
    // getValNF gives the entry without resolving it. Only indirect XObjects are named, and numbers
    // already seen are skipped. The skip also stops forms that refer to each other from looping.
    const ::Object &ref = dict->getValNF(i);
    if (!ref.isRef() || names.count(ref.getRef().num)) {
      continue;
    }
    names.emplace(ref.getRef().num, dict->getKey(i));
    ::Object stream = ref.fetch(xref);
    if (stream.isStream()) {
      ::Object sub_resources = stream.streamGetDict()->lookup("Resources");
      collect_xobject_names(xref, std::move(sub_resources), names, depth + 1);
    }
  }
}

} // namespace

// guard is created when the first page is read or decoded. over_budget asks it whether a page's
// streams are past their decoding budget; a value means the page must not be interpreted.
struct ContentReader::Impl {
  std::unique_ptr<PDFDoc> doc;
  std::string path;
  std::unique_ptr<FileDecodeGuard> guard; // opened on the first page read

  std::optional<DecodeViolation> over_budget(int page_1based, int page_objnum) {
    if (!guard) {
      guard = std::make_unique<FileDecodeGuard>(path);
    }
    return guard->check_page(page_1based, page_objnum);
  }
};

ContentReader::ContentReader() : impl_(std::make_unique<Impl>()) {}
ContentReader::~ContentReader() = default;

// Library messages raised while the document is built go into a local vector. On failure, error
// gets a password note for encrypted files, otherwise the last such message, or a generic text
// when there was none.
std::unique_ptr<ContentReader> ContentReader::open(const std::string &path, std::string *error) {
  ensure_poppler_ready();
  std::lock_guard lock(poppler_lock());
  std::vector<std::string> warnings;
  g_warning_sink = &warnings;
  std::unique_ptr<ContentReader> reader(new ContentReader());
  reader->impl_->doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.c_str()));
  reader->impl_->path = path;
  // Cleared before the local vector goes out of scope, so later messages are not written into it.
  g_warning_sink = nullptr;
  if (!reader->impl_->doc->isOk()) {
    if (error) {
      *error = reader->impl_->doc->getErrorCode() == errEncrypted
                   ? "Die Datei ist mit einem Kennwort geschützt."
                   : (warnings.empty() ? "Datei nicht lesbar" : warnings.back());
    }
    return nullptr;
  }
  return reader;
}

int ContentReader::page_count() const { return impl_->doc->getNumPages(); }

// Returns 0 for a page number outside 1..page_count() or a page without a reference.
int ContentReader::page_objnum(int page_1based) const {
  if (page_1based < 1 || page_1based > page_count()) {
    return 0;
  }
  std::lock_guard lock(poppler_lock());
  const Ref *ref = impl_->doc->getCatalog()->getPageRef(page_1based);
  return ref ? ref->num : 0;
}

namespace {

// The rotation that cancels the page's /Rotate: positions stay in the page's user space.
int unrotated(Page *page) { return (360 - page->getRotate() % 360) % 360; }

} // namespace

// The pass collects into a throwaway page with an empty name map and no deadline. The capture
// makes expired() end it after the first matching draw. A page over budget, a page that cannot be
// read, or an exception gives no image.
std::optional<RgbaImage> ContentReader::decode_image(int page_1based, int objnum,
                                                     long long max_pixels) {
  std::optional<RgbaImage> image;
  if (page_1based < 1 || page_1based > page_count() || objnum <= 0) {
    return image;
  }
  std::lock_guard lock(poppler_lock());
  PageContent scratch;
  g_warning_sink = &scratch.warnings;
  try {
    Page *page = impl_->doc->getCatalog()->getPage(page_1based);
    const Ref *ref = impl_->doc->getCatalog()->getPageRef(page_1based);
    if (page && page->isOk() && !impl_->over_budget(page_1based, ref ? ref->num : 0)) {
      const PDFRectangle *media = page->getMediaBox();
      const std::map<int, std::string> names;
      EventCollector collector(scratch, media->x1, media->y1, names, std::nullopt);
      collector.capture(objnum, max_pixels, &image);
      // At 72 dpi one device unit is one point. The rotation cancels /Rotate, the media box (not
      // the crop box) is used, and annotations are skipped.
      impl_->doc->displayPage(&collector, page_1based, 72, 72, unrotated(page), true, false, false,
                              abort_check, &collector, skip_annotations, nullptr);
    }
  } catch (const std::exception &) {
    image.reset();
  }
  g_warning_sink = nullptr;
  return image;
}

// ClearSink resets the sink on every way out: the early returns, the normal end and a caught
// exception.
PageContent
ContentReader::read_page(int page_1based,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  PageContent result;
  result.page = page_1based;
  // Pages outside 1..page_count() get an error and no events, before any lock is taken.
  if (page_1based < 1 || page_1based > page_count()) {
    result.error = "Seite " + std::to_string(page_1based) + " existiert nicht";
    return result;
  }
  std::lock_guard lock(poppler_lock());
  g_warning_sink = &result.warnings;
  struct ClearSink {
    ~ClearSink() { g_warning_sink = nullptr; }
  } clear_sink;
  try {
    Catalog *catalog = impl_->doc->getCatalog();
    Page *page = catalog->getPage(page_1based);
    if (!page || !page->isOk()) {
      result.error = "Seite " + std::to_string(page_1based) + " nicht lesbar";
      return result;
    }
    const Ref *ref = catalog->getPageRef(page_1based);
    result.page_objnum = ref ? ref->num : 0;
    // A page over its budget is not interpreted at all. The guard's message becomes both the error
    // and a warning.
    if (const auto violation = impl_->over_budget(page_1based, result.page_objnum)) {
      result.over_budget = true;
      result.error = violation->message;
      result.warnings.push_back(violation->message);
      return result;
    }
    const PDFRectangle *media = page->getMediaBox();
    result.media_box = Box{media->x1, media->y1, media->x2, media->y2};
    // The page's XObject names, nested forms included, so that image and form events can carry
    // their resource names.
    std::map<int, std::string> names;
    if (Dict *resources = page->getResourceDict()) {
      ::Object copy(resources->copy(impl_->doc->getXRef()));
      collect_xobject_names(impl_->doc->getXRef(), std::move(copy), names, 0);
    }
    result.events.reserve(1024);
    EventCollector collector(result, media->x1, media->y1, names, deadline);
    impl_->doc->displayPage(&collector, page_1based, 72, 72, unrotated(page), true, false, false,
                            abort_check, &collector, skip_annotations, nullptr);
    // Also set when the deadline stopped the pass early; such a result has aborted set as well,
    // with the events up to that point.
    result.ok = true;
  } catch (const std::exception &e) {
    result.error = e.what();
  }
  return result;
}

} // namespace zelvora::pdf
