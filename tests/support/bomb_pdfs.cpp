/*
 * Builds in-memory PDF files for tests. bomb_pdfs returns files whose decoding would cost enormous
 * memory or work, each paired with an object number and a message fragment the analysis is
 * expected to report. odd_pdfs returns broken or extreme files with object 0 and no fragment.
 * Files are assembled with PdfBuilder, which numbers objects in the order they are added. The
 * catalog and page tree are reserved first and filled in with set once the objects they point to
 * have numbers. deflate_repeated supplies the large compressed payloads.
 */
#include "bomb_pdfs.hpp"

#include "test_support.hpp"

#include <cstdio>
#include <stdexcept>
#include <zlib.h>

namespace zelvora::test {

namespace {

// 1 MiB = 1 048 576 bytes.
constexpr size_t kMiB = size_t{1} << 20;

// /Length counts only the data bytes, not the newlines around them.
std::string stream(const std::string &dict, const std::string &data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Writes the low 32 bits most significant byte first. For example 40000 = 0x9C40 becomes 00 00 9C
// 40, and any higher bits are dropped.
std::string be32(unsigned long v) {
  std::string out(4, '\0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}

// Embedded JBIG2: a page information segment and an immediate generic region of
// `side` x `side` pixels, followed by a few bytes of arithmetic-coded data.
std::string jbig2_square(unsigned long side) {
  // The side is written twice as four-byte values, then two zero words and three zero bytes.
  std::string page_info =
      be32(side) + be32(side) + be32(0) + be32(0) + std::string(1, '\0') + std::string(2, '\0');
  // Each segment is written as a four-byte value (0 here, 1 below), three single bytes, the
  // four-byte length of its data, and then that data.
  std::string out = be32(0) + std::string(1, '\x30') + std::string(1, '\0') +
                    std::string(1, '\x01') + be32(page_info.size()) + page_info;
  std::string region = be32(side) + be32(side) + be32(0) + be32(0) + std::string(1, '\0');
  region += std::string(1, '\0'); // generic region flags: template 0, no MMR
  region += std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8); // adaptive template pixels
  // 64 filler bytes serve as the coded data. They are far fewer than such a bitmap would need.
  region += std::string(64, '\x55');
  out += be32(1) + std::string(1, '\x26') + std::string(1, '\0') + std::string(1, '\x01') +
         be32(region.size()) + region;
  return out;
}

// A one-page file whose page draws `content` with `resources`; `extra` objects are added
// first (numbered from 1) by `add_extra`, which returns the resources' entries.
template <typename AddExtra>
std::string one_page(const std::string &content_stream, AddExtra add_extra) {
  PdfBuilder b;
  const int catalog = b.add("");
  const int pages = b.add("");
  // Runs after the two placeholders, so the extra objects are numbered from 3, and the contents
  // and page follow them.
  const std::string resources = add_extra(b);
  const int contents = b.add(content_stream);
  const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) +
                         " 0 R /MediaBox [0 0 595 842] /Resources << " + resources +
                         " >> /Contents " + std::to_string(contents) + " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  return b.build(catalog);
}

} // namespace

// Builds a block of whole units of at least 1 MiB and feeds it to zlib again and again, so memory
// holds one block while the output covers count units. For a 32-byte unit the block is exactly
// 32768 units, and 5 MiB units take 160 rounds, inflating to 160 MiB.
std::string deflate_repeated(const std::string &unit, size_t count) {
  z_stream z{};
  // Best compression with the run-length strategy, a 15-bit window and memory level 9. A failed
  // init is thrown as an error.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) {
    throw std::runtime_error("deflateInit");
  }
  std::string block;
  while (block.size() < kMiB) {
    block += unit;
  }
  const size_t per_block = block.size() / unit.size();
  std::string out;
  std::string buffer(1 << 16, '\0');
  size_t left = count;
  while (true) {
    // The last round takes only the units left over. With count 0 the first round is already the
    // last and finishes an empty stream.
    const size_t n = std::min(left, per_block);
    z.next_in = reinterpret_cast<Bytef *>(block.data());
    z.avail_in = static_cast<uInt>(n * unit.size());
    left -= n;
    // Z_FINISH is passed only with the final chunk, so the stream ends exactly once.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // Drains the 64 KiB buffer until zlib stops filling it completely and, when finishing, until
    // it reports the end of the stream.
    do {
      z.next_out = reinterpret_cast<Bytef *>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) {
      break;
    }
  }
  deflateEnd(&z);
  return out;
}

std::vector<BombPdf> bomb_pdfs() {
  std::vector<BombPdf> out;
  // Every page also shows a line of text with font F1, so the file stays an ordinary page apart
  // from the bomb.
  const std::string text = "BT /F1 12 Tf 72 720 Td (Seite) Tj ET";
  const auto font_only = [](PdfBuilder &b) {
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return "/Font << /F1 " + std::to_string(font) + " 0 R >>";
  };

  // A content stream that inflates to 160 MiB of blanks.
  {
    const std::string data = deflate_repeated(std::string(32, ' '), 5 * kMiB);
    // The content stream is object 4: catalog 1, page tree 2, font 3, contents 4. jbig2_content
    // below has the same layout.
    out.push_back({"flate_content", one_page(stream("/Filter /FlateDecode", data), font_only), 4,
                   "(Inhaltsstrom) ergibt entpackt mehr als"});
  }
  // The content itself encoded with JBIG2 (a 40 000 x 40 000 bitmap).
  out.push_back({"jbig2_content",
                 one_page(stream("/Filter /JBIG2Decode", jbig2_square(40000)), font_only), 4,
                 "Bildfilter JBIG2Decode"});
  // A page that draws one image of the given dictionary and data.
  const auto image_bomb = [&](const std::string &name, const std::string &dict,
                              const std::string &data) {
    // Set inside the resource callback and read afterwards, so the image's own number can be
    // reported. Here it is 4, after the font at 3.
    int image = 0;
    std::string pdf =
        one_page(stream({}, "q 100 0 0 100 72 600 cm /Im1 Do Q\n" + text), [&](PdfBuilder &b) {
          const std::string fonts = font_only(b);
          image = b.add(stream("/Type /XObject /Subtype /Image /ColorSpace /DeviceGray "
                               "/BitsPerComponent 1 " +
                                   dict,
                               data));
          return fonts + " /XObject << /Im1 " + std::to_string(image) + " 0 R >>";
        });
    out.push_back({name, std::move(pdf), image, "(Bild) ergibt"});
  };
  // An image of 10 x 10 pixels whose JBIG2 data declares 40 000 x 40 000.
  image_bomb("jbig2_image", "/Width 10 /Height 10 /Filter /JBIG2Decode", jbig2_square(40000));
  // A fax image 10 pixels wide whose rows are two million pixels wide, 200 000 rows.
  image_bomb("ccitt_image",
             "/Width 10 /Height 200000 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns "
             "2000000 >>",
             std::string(32, '\0'));
  // Forms that draw the next one ten times, over eight levels: 10^8 uses of the last.
  {
    // The innermost form draws a line and a letter, and each of eight outer levels draws the one
    // below ten times. The outermost is therefore reported: font 3, innermost 4, levels 5 to 12,
    // so top is 12.
    int top = 0;
    std::string pdf = one_page(stream({}, "/X0 Do\n" + text), [&](PdfBuilder &b) {
      const std::string fonts = font_only(b);
      int next = b.add(
          stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << " + fonts + " >>",
                 "0 0 m 10 10 l S BT /F1 1 Tf (x) Tj ET"));
      // The loop variable only counts the eight levels, it is not written into the file.
      for (int level = 7; level >= 0; --level) {
        std::string draws;
        for (int i = 0; i < 10; ++i) {
          draws += "q /X Do Q\n";
        }
        next = b.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << "
                            "/XObject << /X " +
                                std::to_string(next) + " 0 R >> >>",
                            draws));
      }
      top = next;
      return fonts + " /XObject << /X0 " + std::to_string(top) + " 0 R >>";
    });
    out.push_back({"nested_forms", std::move(pdf), top, "zeichnen einander so oft"});
  }
  // An embedded TrueType program that inflates to 160 MiB.
  {
    // The font file is added first and is object 3, then the descriptor 4 and the font 5. The file
    // stream is the object reported.
    int file = 0;
    std::string pdf =
        one_page(stream({}, "BT /F2 12 Tf 72 720 Td (Seite) Tj ET"), [&](PdfBuilder &b) {
          file = b.add(
              stream("/Filter /FlateDecode", deflate_repeated(std::string(32, '\0'), 5 * kMiB)));
          const int descriptor = b.add("<< /Type /FontDescriptor /FontName /Bomb /Flags 32 "
                                       "/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
                                       "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
                                       std::to_string(file) + " 0 R >>");
          const int font = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /Bomb "
                                 "/FirstChar 32 /LastChar 126 /Widths [" +
                                 [] {
                                   std::string w;
                                   for (int i = 32; i <= 126; ++i) {
                                     w += "500 ";
                                   }
                                   return w;
                                 }() +
                                 "] /FontDescriptor " + std::to_string(descriptor) + " 0 R >>");
          return "/Font << /F2 " + std::to_string(font) + " 0 R >>";
        });
    out.push_back({"flate_font", std::move(pdf), file, "(Schrift) ergibt entpackt mehr als"});
  }
  return out;
}

std::vector<BombPdf> odd_pdfs() {
  std::vector<BombPdf> out;
  const std::string good = make_pdf(3);
  {
    // Every offset of the table seven bytes off: readers must rebuild it.
    std::string shifted = good;
    // Each in-use entry of the table ends in " 00000 n". The ten digits before it are an offset,
    // which is raised by 7 and written back, so 0000000015 becomes 0000000022.
    const size_t table = shifted.find("xref\n");
    for (size_t at = shifted.find(" 00000 n", table); at != std::string::npos;
         at = shifted.find(" 00000 n", at + 1)) {
      const size_t start = at - 10;
      const long long offset = std::stoll(shifted.substr(start, 10)) + 7;
      char digits[16];
      // Zero-padded to ten digits, so every entry keeps its length and only the values are wrong.
      std::snprintf(digits, sizeof digits, "%010lld", offset);
      shifted.replace(start, 10, digits);
    }
    out.push_back({"broken_xref", shifted, 0, {}});
  }
  // Keeps only the first half of the bytes.
  out.push_back({"truncated", good.substr(0, good.size() / 2), 0, {}});
  {
    PdfBuilder b;
    const int catalog = b.add("");
    const int pages = b.add("");
    const int content = b.add(stream({}, "BT /F1 12 Tf 72 720 Td (x) Tj ET"));
    const int page =
        b.add("<< /Type /Page /Parent " + std::to_string(pages) +
              " 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(content) + " 0 R >>");
    // The page tree lists itself among its kids.
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R " +
                     std::to_string(pages) + " 0 R] /Count 2 >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    out.push_back({"pages_loop", b.build(catalog), 0, {}});
  }
  {
    // A structure element whose kid is its own parent, and a tree 10 000 levels deep.
    out.push_back({"struct_loop",
                   make_tagged_pdf(
                       [](PdfBuilder &b, int page) {
                         const int first = b.add("");
                         const int second = b.add("");
                         // first names second as both its parent and its kid. second names first
                         // as its parent and lists MCID 0 and first as kids, so walking the kids
                         // never ends.
                         b.set(first, "<< /Type /StructElem /S /Div /P " + std::to_string(second) +
                                          " 0 R /K " + std::to_string(second) + " 0 R /Pg " +
                                          std::to_string(page) + " 0 R >>");
                         b.set(second, "<< /Type /StructElem /S /P /P " + std::to_string(first) +
                                           " 0 R /K [0 " + std::to_string(first) + " 0 R] /Pg " +
                                           std::to_string(page) + " 0 R >>");
                         return std::to_string(first) + " 0 R";
                       },
                       "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 720 Td (x) Tj ET EMC"),
                   0,
                   {}});
    out.push_back({"deep_struct",
                   make_tagged_pdf(
                       [](PdfBuilder &b, int page) {
                         // A paragraph holding MCID 0 is wrapped in 10 000 Div elements. The
                         // returned reference is the outermost one, 10 001 elements deep.
                         int inner = b.add("<< /Type /StructElem /S /P /K 0 /Pg " +
                                           std::to_string(page) + " 0 R >>");
                         for (int level = 0; level < 10000; ++level) {
                           inner = b.add("<< /Type /StructElem /S /Div /K " +
                                         std::to_string(inner) + " 0 R >>");
                         }
                         return std::to_string(inner) + " 0 R";
                       },
                       "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 720 Td (x) Tj ET EMC"),
                   0,
                   {}});
  }
  {
    // 100 000 link annotations on one page, written directly into /Annots.
    std::string annots;
    annots.reserve(100000 * 48);
    for (int i = 0; i < 100000; ++i) {
      // The annotations are written as inline dictionaries, not separate objects, so the file
      // holds just a few numbered objects.
      annots += "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>\n";
    }
    PdfBuilder b;
    const int catalog = b.add("");
    const int pages = b.add("");
    const int content = b.add(stream({}, "BT /F1 12 Tf 72 720 Td (x) Tj ET"));
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(content) +
                           " 0 R /Annots [" + annots + "] >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    out.push_back({"many_annotations", b.build(catalog), 0, {}});
  }
  {
    // A content stream that declares 2 GB.
    std::string pdf = make_pdf(1);
    // Replaces the digits after the first "/Length " up to the next space or '>' with 2147483648,
    // which is 2^31. The stream data itself is unchanged.
    const size_t at = pdf.find("/Length ");
    const size_t end = pdf.find_first_of(" >", at + 8);
    pdf.replace(at + 8, end - at - 8, "2147483648");
    out.push_back({"length_2gb", pdf, 0, {}});
  }
  {
    // Arrays nested 100 000 deep in the catalog.
    PdfBuilder b;
    const int catalog = b.add("");
    // An empty page tree, so the only oddity is the nesting.
    const int pages = b.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // 100 000 '[' followed by 100 000 ']' in the catalog's /Deep entry.
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /Deep " +
                       std::string(100000, '[') + std::string(100000, ']') + " >>");
    out.push_back({"deep_arrays", b.build(catalog), 0, {}});
  }
  {
    // A cross-reference stream whose second field is two billion bytes wide.
    std::string pdf = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n"
                      "<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    // The byte offset of object 3, written after startxref as the only cross-reference section.
    const size_t xref_at = pdf.size();
    const std::string data(12, '\x01');
    // /W gives the byte widths of each entry's fields. The middle width of two billion bytes
    // stands against 12 bytes of actual data.
    pdf += "3 0 obj\n<< /Type /XRef /Size 4 /W [1 2000000000 1] /Root 1 0 R /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    pdf += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    out.push_back({"huge_w", pdf, 0, {}});
  }
  return out;
}

} // namespace zelvora::test
