#include "decode_budget.hpp"

#include "content_scan.hpp"
#include "document_cache.hpp"

#include <algorithm>
#include <limits>

namespace zelvora::pdf {

namespace {

constexpr long long kPixelsMax = std::numeric_limits<long long>::max() / 4;
constexpr int kMaxNesting = 32;           // forms inside forms that are measured at all
constexpr size_t kCodecPrefix = 1u << 20; // stored bytes read for an image codec's headers
constexpr size_t kMaxJbig2Segments = 100000;

long long sat_add(long long a, long long b) { return a > kPixelsMax - b ? kPixelsMax : a + b; }
long long sat_mul(long long a, long long b) {
  if (a <= 0 || b <= 0) {
    return 0;
  }
  return a > kPixelsMax / b ? kPixelsMax : a * b;
}
size_t sat_add_size(size_t a, size_t b) {
  return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max() : a + b;
}
size_t sat_mul_size(size_t a, size_t b) {
  if (a == 0 || b == 0) {
    return 0;
  }
  return a > std::numeric_limits<size_t>::max() / b ? std::numeric_limits<size_t>::max() : a * b;
}

unsigned long long be(std::string_view raw, size_t at, size_t bytes) {
  unsigned long long v = 0;
  for (size_t i = 0; i < bytes; ++i) {
    v = (v << 8) | static_cast<unsigned char>(raw[at + i]);
  }
  return v;
}

// JBIG2 as embedded in PDF: segments without the file header. The page information segment
// sets the page bitmap; every region segment starts with its width, height and position.
long long jbig2_pixels(std::string_view raw) {
  long long most = 0;
  size_t at = 0;
  for (size_t n = 0; n < kMaxJbig2Segments; ++n) {
    if (at + 6 > raw.size()) {
      break;
    }
    const unsigned long long number = be(raw, at, 4);
    const unsigned flags = static_cast<unsigned char>(raw[at + 4]);
    at += 5;
    const unsigned type = flags & 0x3f;
    unsigned long long referred = static_cast<unsigned char>(raw[at]) >> 5;
    if (referred == 7) {
      if (at + 4 > raw.size()) {
        break;
      }
      referred = be(raw, at, 4) & 0x1fffffff;
      at += 4 + (referred + 8) / 8;
    } else {
      at += 1;
    }
    const size_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    if (referred > raw.size()) {
      break;
    }
    at += static_cast<size_t>(referred) * ref_size + ((flags & 0x40) ? 4 : 1);
    if (at + 4 > raw.size()) {
      break;
    }
    const unsigned long long length = be(raw, at, 4);
    at += 4;
    const bool page_info = type == 48;
    const bool region = type == 4 || type == 6 || type == 7 || type == 20 || type == 22 ||
                        type == 23 || type == 36 || type == 38 || type == 39 || type == 40 ||
                        type == 42 || type == 43;
    if ((page_info || region) && at + (region ? 16 : 8) <= raw.size()) {
      const long long w = static_cast<long long>(be(raw, at, 4));
      const long long h = static_cast<long long>(be(raw, at + 4, 4));
      if (page_info) {
        if (h != 0xffffffffLL) { // an unknown height grows stripe by stripe with the regions
          most = std::max(most, sat_mul(w, h));
        }
      } else {
        const long long x = static_cast<long long>(be(raw, at + 8, 4));
        const long long y = static_cast<long long>(be(raw, at + 12, 4));
        most = std::max(most, sat_mul(w + x, h + y));
      }
    }
    if (length == 0xffffffffULL || length > raw.size() - at) {
      break; // data of unknown length, or beyond what was read
    }
    at += static_cast<size_t>(length);
  }
  return most;
}

long long jpeg_pixels(std::string_view raw) {
  size_t at = 2;
  if (raw.size() < 4 || static_cast<unsigned char>(raw[0]) != 0xff ||
      static_cast<unsigned char>(raw[1]) != 0xd8) {
    return 0;
  }
  while (at + 4 <= raw.size()) {
    if (static_cast<unsigned char>(raw[at]) != 0xff) {
      return 0;
    }
    const unsigned marker = static_cast<unsigned char>(raw[at + 1]);
    if (marker == 0xff) {
      ++at; // fill byte
      continue;
    }
    const size_t length = be(raw, at + 2, 2);
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame && at + 9 <= raw.size()) {
      return sat_mul(static_cast<long long>(be(raw, at + 5, 2)),
                     static_cast<long long>(be(raw, at + 7, 2)));
    }
    if (marker == 0xda || length < 2) {
      return 0;
    }
    at += 2 + length;
  }
  return 0;
}

long long jpx_pixels(std::string_view raw) {
  // The code stream's SIZ marker, directly after its start (a JP2 file holds it in a box).
  const std::string_view siz("\xff\x4f\xff\x51", 4);
  const size_t at = raw.find(siz);
  if (at == std::string_view::npos || at + 4 + 2 + 2 + 16 > raw.size()) {
    return 0;
  }
  const size_t p = at + 4 + 2 + 2;
  const long long x = static_cast<long long>(be(raw, p, 4));
  const long long y = static_cast<long long>(be(raw, p + 4, 4));
  const long long ox = static_cast<long long>(be(raw, p + 8, 4));
  const long long oy = static_cast<long long>(be(raw, p + 12, 4));
  return sat_mul(x - ox, y - oy);
}

std::vector<std::string> filter_names(const Object &stream) {
  std::vector<std::string> names;
  for (const Object &f : stream.get("Filter").as_list()) {
    names.push_back(f.name());
  }
  return names;
}

bool is_image_filter(const std::string &f) {
  return f == "DCTDecode" || f == "DCT" || f == "JPXDecode" || f == "JBIG2Decode" ||
         f == "CCITTFaxDecode" || f == "CCF";
}

std::string object_label(const Object &o) {
  return "Objekt " + std::to_string(o.objnum()) + " " + std::to_string(o.gen());
}

std::string mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string million(long long pixels) { return std::to_string(pixels / 1'000'000) + " Mio."; }

} // namespace

long long codec_declared_pixels(std::string_view filter, std::string_view raw) {
  if (filter == "JBIG2Decode") {
    return jbig2_pixels(raw);
  }
  if (filter == "DCTDecode" || filter == "DCT") {
    return jpeg_pixels(raw);
  }
  if (filter == "JPXDecode") {
    return jpx_pixels(raw);
  }
  return 0;
}

DecodeGuard::DecodeGuard(const Document &doc, DecodeBudget budget) : doc_(doc), budget_(budget) {}

void DecodeGuard::raise(const Object &stream, std::string what) {
  if (stream.is_indirect()) {
    bad_.emplace(stream.objnum(), what);
  }
  if (!trouble_) {
    trouble_ = Trouble{stream.objnum(), stream.gen(), std::move(what)};
  }
}

bool DecodeGuard::recall(const Object &stream) {
  if (!stream.is_indirect()) {
    return false;
  }
  const auto it = bad_.find(stream.objnum());
  if (it == bad_.end()) {
    return false;
  }
  if (!trouble_) {
    trouble_ = Trouble{stream.objnum(), stream.gen(), it->second};
  }
  return true;
}

size_t DecodeGuard::checked_size(const Object &stream, const char *kind) {
  if (!stream.is_stream()) {
    return 0;
  }
  if (stream.is_indirect()) {
    if (const auto it = sizes_.find(stream.objnum()); it != sizes_.end()) {
      recall(stream);
      return it->second;
    }
  }
  const Object::StreamRead read = stream.stream_read(budget_.stream_bytes);
  if (read.status == Object::StreamRead::Status::over_budget) {
    raise(stream, object_label(stream) + " (" + kind + ") ergibt entpackt mehr als " +
                      mib(budget_.stream_bytes));
  }
  const size_t size = read.status == Object::StreamRead::Status::over_budget ? budget_.stream_bytes
                                                                             : read.data.size();
  if (stream.is_indirect()) {
    sizes_[stream.objnum()] = size;
  }
  return size;
}

void DecodeGuard::check_fonts(const Object &resources) {
  const Object fonts = resources.get("Font");
  if (!fonts.is_dict()) {
    return;
  }
  for (const std::string &key : fonts.keys()) {
    const Object font = fonts.get(key);
    if (!font.is_dict() || trouble_) {
      continue;
    }
    std::vector<Object> descriptors{font.get("FontDescriptor")};
    for (const Object &d : font.get("DescendantFonts").as_list()) {
      descriptors.push_back(d.get("FontDescriptor"));
    }
    for (const Object &d : descriptors) {
      for (const char *file : {"FontFile", "FontFile2", "FontFile3"}) {
        checked_size(d.get(file), "Schrift");
      }
    }
    const Object procs = font.get("CharProcs");
    if (procs.is_dict()) {
      for (const std::string &glyph : procs.keys()) {
        checked_size(procs.get(glyph), "Glyphe");
      }
    }
  }
}

long long DecodeGuard::image_pixels(const Object &image) {
  if (image.is_indirect()) {
    if (const auto it = images_.find(image.objnum()); it != images_.end()) {
      recall(image);
      return it->second;
    }
  }
  const long long w = image.get("Width").as_int().value_or(0);
  const long long h = image.get("Height").as_int().value_or(0);
  long long pixels = sat_mul(w, h);
  const std::vector<std::string> filters = filter_names(image);
  if (!filters.empty()) {
    const std::string &first = filters.front();
    if (first == "CCITTFaxDecode" || first == "CCF") {
      // Each row read decodes a whole row of the fax's own width.
      const Object parms = image.get("DecodeParms").is_array() ? image.get("DecodeParms").at(0)
                                                               : image.get("DecodeParms");
      const long long columns = parms.get("Columns").as_int().value_or(1728);
      pixels = std::max(pixels, sat_mul(columns, h));
    } else if (first == "JBIG2Decode" || first == "DCTDecode" || first == "DCT" ||
               first == "JPXDecode") {
      pixels =
          std::max(pixels, codec_declared_pixels(first, image.raw_stream_prefix(kCodecPrefix)));
    }
  }
  for (const char *mask : {"SMask", "Mask"}) {
    const Object m = image.get(mask);
    if (m.is_stream() && !m.same_object(image)) {
      const long long mw = m.get("Width").as_int().value_or(0);
      const long long mh = m.get("Height").as_int().value_or(0);
      pixels = sat_add(pixels, sat_mul(mw, mh));
    }
  }
  if (pixels > budget_.page_pixels) {
    raise(image, object_label(image) + " (Bild) ergibt " + million(pixels) + " Pixel, mehr als " +
                     million(budget_.page_pixels) + " je Seite");
  }
  if (image.is_indirect()) {
    images_[image.objnum()] = pixels;
  }
  return pixels;
}

DecodeGuard::Cost DecodeGuard::form_cost(const Object &form, const Object &inherited, int depth) {
  Cost cost;
  if (!form.is_stream() || depth > kMaxNesting || trouble_ || recall(form)) {
    return cost;
  }
  const int objnum = form.is_indirect() ? form.objnum() : 0;
  if (objnum) {
    if (const auto it = forms_.find(objnum); it != forms_.end()) {
      return it->second;
    }
    if (std::count(active_.begin(), active_.end(), objnum)) {
      return cost; // a form that draws itself: the readers stop there
    }
  }
  Object::StreamRead read = form.stream_read(budget_.stream_bytes);
  if (read.status == Object::StreamRead::Status::over_budget) {
    raise(form,
          object_label(form) + " (Formular) ergibt entpackt mehr als " + mib(budget_.stream_bytes));
    return cost;
  }
  const Object own = form.get("Resources");
  active_.push_back(objnum);
  cost = content_cost(read.data, own.is_dict() ? own : inherited, depth + 1);
  active_.pop_back();
  if (objnum && !trouble_) { // a cost cut short by a fault is not the form's cost
    forms_[objnum] = cost;
  }
  return cost;
}

DecodeGuard::Cost DecodeGuard::content_cost(const std::string &data, const Object &resources,
                                            int depth) {
  Cost cost;
  cost.bytes = data.size();
  check_fonts(resources);
  const Object xobjects = resources.get("XObject");
  if (xobjects.is_dict() && data.find("Do") != std::string::npos && !trouble_) {
    std::map<std::string, long long> uses;
    scan_content(data, [&](std::string_view op, const std::vector<ContentOperand> &operands) {
      if (op == "Do" && !operands.empty() && operands.back().kind == ContentOperand::Kind::name) {
        ++uses[operands.back().text];
      }
      return true;
    });
    for (const auto &[name, n] : uses) {
      const Object x = xobjects.get(name);
      const std::string subtype = x.get("Subtype").name();
      if (subtype == "Image") {
        cost.pixels = sat_add(cost.pixels, sat_mul(n, image_pixels(x)));
      } else if (subtype == "Form") {
        const Cost inner = form_cost(x, resources, depth);
        cost.bytes = sat_add_size(cost.bytes, sat_mul_size(static_cast<size_t>(n), inner.bytes));
        cost.pixels = sat_add(cost.pixels, sat_mul(n, inner.pixels));
        const size_t drawn = sat_mul_size(static_cast<size_t>(n), inner.bytes);
        if (depth == 0 && (!heaviest_form_ || drawn > heaviest_form_->second)) {
          heaviest_form_ = std::make_pair(x, drawn);
        }
      }
      if (trouble_) {
        return cost;
      }
    }
  }
  // Tiling patterns and soft-mask groups are content too, drawn at least once.
  const Object patterns = resources.get("Pattern");
  if (patterns.is_dict()) {
    for (const std::string &key : patterns.keys()) {
      const Object p = patterns.get(key);
      if (p.is_stream() && p.get("PatternType").as_int() == 1) {
        const Cost inner = form_cost(p, resources, depth);
        cost.bytes = sat_add_size(cost.bytes, inner.bytes);
        cost.pixels = sat_add(cost.pixels, inner.pixels);
      }
    }
  }
  const Object states = resources.get("ExtGState");
  if (states.is_dict()) {
    for (const std::string &key : states.keys()) {
      const Object group = states.get(key).get("SMask").get("G");
      if (group.is_stream()) {
        const Cost inner = form_cost(group, resources, depth);
        cost.bytes = sat_add_size(cost.bytes, inner.bytes);
        cost.pixels = sat_add(cost.pixels, inner.pixels);
      }
    }
  }
  return cost;
}

std::optional<DecodeViolation> DecodeGuard::check_page(int page_1based, bool with_annotations) {
  const auto key = std::make_pair(page_1based, with_annotations);
  if (const auto it = pages_.find(key); it != pages_.end()) {
    return it->second;
  }
  const Object page = doc_.page(page_1based);
  trouble_.reset();
  heaviest_form_.reset();
  std::optional<std::string> page_fault;
  std::string data;
  for (const Object &part : page.get("Contents").as_list()) {
    if (!part.is_stream()) {
      continue;
    }
    for (const std::string &f : filter_names(part)) {
      if (is_image_filter(f)) {
        raise(part,
              object_label(part) + " (Inhaltsstrom) ist mit dem Bildfilter " + f + " kodiert");
      }
    }
    if (trouble_) {
      break;
    }
    const Object::StreamRead read = part.stream_read(budget_.stream_bytes);
    if (read.status == Object::StreamRead::Status::over_budget ||
        data.size() + read.data.size() > budget_.page_bytes) {
      raise(part, object_label(part) + " (Inhaltsstrom) ergibt entpackt mehr als " +
                      mib(read.ok() ? budget_.page_bytes : budget_.stream_bytes));
      break;
    }
    data += read.data;
    data += '\n';
  }
  const Object resources = inherited_page_entry(page, "Resources");
  Cost cost;
  if (!trouble_) {
    cost = content_cost(data, resources, 0);
  }
  if (with_annotations && !trouble_) {
    for (const Object &annot : doc_.annotations(page_1based)) {
      const Object normal = annot.get("AP").get("N");
      std::vector<Object> appearances;
      if (normal.is_stream()) {
        appearances.push_back(normal);
      } else if (normal.is_dict()) {
        for (const std::string &state : normal.keys()) {
          appearances.push_back(normal.get(state));
        }
      }
      for (const Object &ap : appearances) {
        const Cost inner = form_cost(ap, resources, 0);
        cost.bytes = sat_add_size(cost.bytes, inner.bytes);
        cost.pixels = sat_add(cost.pixels, inner.pixels);
      }
      if (trouble_) {
        break;
      }
    }
  }
  std::optional<DecodeViolation> violation;
  const std::string where = "Seite " + std::to_string(page_1based) + ": ";
  const std::string verdict = "; die Seite gilt als beschädigt und wird nicht ausgewertet.";
  if (trouble_) {
    violation = DecodeViolation{page_1based, trouble_->objnum, trouble_->gen,
                                where + trouble_->what + verdict};
  } else if (cost.bytes > budget_.page_bytes) {
    DecodeViolation v{page_1based, 0, 0, {}};
    std::string detail = "die Formulare zeichnen einander so oft, dass mehr als " +
                         mib(budget_.page_bytes) + " Inhalt zu lesen wären";
    if (heaviest_form_) {
      v.objnum = heaviest_form_->first.objnum();
      v.gen = heaviest_form_->first.gen();
      detail += " (" + object_label(heaviest_form_->first) + ")";
    }
    v.message = where + detail + verdict;
    violation = v;
  } else if (cost.pixels > budget_.page_pixels) {
    violation = DecodeViolation{page_1based, 0, 0,
                                where + "die Bilder ergeben zusammen mehr als " +
                                    million(budget_.page_pixels) + " Pixel" + verdict};
  }
  trouble_.reset();
  pages_.emplace(key, violation);
  return violation;
}

struct FileDecodeGuard::State {
  std::string path;
};

FileDecodeGuard::FileDecodeGuard(const std::string &path) : state_(std::make_unique<State>()) {
  state_->path = path;
}

FileDecodeGuard::~FileDecodeGuard() = default;

std::optional<DecodeViolation> FileDecodeGuard::check_page(int page_1based, int page_objnum,
                                                           bool with_annotations) {
  std::optional<DecodeViolation> v;
  // The shared document of the file keeps one guard, so that every reader of the process
  // measures each page once.
  with_document(state_->path, [&](const Document &doc) {
    int page = page_1based;
    if (page_objnum > 0) {
      page = doc.page_number_by_objnum(page_objnum).value_or(0);
    }
    if (page < 1 || page > doc.page_count()) {
      return;
    }
    const auto shared = doc.derived("decode_guard", [&doc]() -> std::shared_ptr<const void> {
      return std::make_shared<DecodeGuard>(doc);
    });
    // Used only under the shared document's lock, like the document itself.
    auto &guard = const_cast<DecodeGuard &>(*static_cast<const DecodeGuard *>(shared.get()));
    v = guard.check_page(page, with_annotations);
  });
  if (v && v->page != page_1based) {
    // The reader's own page number, in its numbering.
    const std::string theirs = "Seite " + std::to_string(v->page) + ": ";
    if (v->message.rfind(theirs, 0) == 0) {
      v->message = "Seite " + std::to_string(page_1based) + ": " + v->message.substr(theirs.size());
    }
    v->page = page_1based;
  }
  return v;
}

} // namespace zelvora::pdf
