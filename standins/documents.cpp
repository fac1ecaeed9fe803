/*
 * Turns a Document into the bytes of a PDF or a .docx, built wholly in memory and returned as a
 * string. The PDF path wraps text into lines, cuts them into pages, recodes each line from UTF-8
 * to WinAnsi and records byte offsets for the cross-reference table. The .docx path escapes the
 * text into XML and packs three parts with the zip writer, which relies on crc32 and the
 * little-endian put helpers. Both formats store offsets and lengths, so bytes must not be inserted
 * into the output after these are taken.
 */
#include "documents.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace standins {
namespace {

// Decodes one UTF-8 sequence at `i`; malformed bytes read as U+FFFD.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  // Needs i < s.size(). The index always moves by at least one byte, which is what lets the
  // callers' loops end.
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
  // three continuation bytes. For E2 80 94 the value goes 0x2, 0x80, 0x2014.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, so the next call reads it as a fresh
    // start and a following ASCII character is kept.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// The standard fonts use WinAnsi; what it cannot show becomes '?'.
unsigned char to_win_ansi(char32_t cp) {
  // 0x80 to 0x9F are left out because WinAnsi puts other characters there than Unicode does. They
  // fall through to '?'.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  switch (cp) {
    case 0x20AC: return 0x80;
    case 0x2026: return 0x85;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    default: return '?';
  }
}

std::string pdf_string(const std::string& utf8) {
  std::string out = "(";
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = to_win_ansi(next_code_point(utf8, i));
    // Parentheses delimit a PDF string and the backslash starts an escape, so all three need a
    // backslash in front.
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[6];
      // Always three octal digits, so a digit that follows in the text cannot be read as part of
      // the escape. An em dash, 0x97, becomes \227.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ")";
}

// Splits at line breaks, then wraps at spaces to `width` code points.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Drops the CR of a CRLF break, so both line endings give the same lines.
    if (!para.empty() && para.back() == '\r') para.pop_back();
    std::string line;
    std::size_t line_len = 0;
    std::size_t i = 0;
    while (i < para.size()) {
      auto sp = para.find(' ', i);
      std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      i = sp == std::string::npos ? para.size() : sp + 1;
      std::size_t word_len = 0;
      // Width is measured in code points, not bytes, so accented letters do not shorten a line.
      for (std::size_t k = 0; k < word.size();) next_code_point(word, k), ++word_len;
      // The 1 is the joining space: at width 10, "hello" and "world" need 11 and are split. A word
      // longer than the width is not cut but gets a line of its own, since an empty line accepts
      // anything.
      if (line_len > 0 && line_len + 1 + word_len > width) {
        lines.push_back(line);
        line.clear();
        line_len = 0;
      }
      if (line_len > 0) line += ' ', ++line_len;
      line += word;
      line_len += word_len;
    }
    // Runs for an empty paragraph too, so blank lines survive and the result has at least one
    // element.
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    // Plain char may be signed. Without the cast, UTF-8 bytes from 0x80 up would compare below
    // 0x20 and be dropped.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (c < 0x20 && c != '\t') break;
        out += ch;
    }
  }
  return out;
}

// Low byte first, as zip requires. Bits above the low 16 are discarded.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

std::string render_pdf(const Document& doc) {
  constexpr std::size_t kLinesPerPage = 50;
  std::vector<std::string> lines = wrap(doc.title, 80);
  // A blank line below the title. With the title's own line it also guarantees at least one page.
  lines.emplace_back();
  for (const auto& p : doc.paragraphs) {
    for (auto& l : wrap(p, 95)) lines.push_back(std::move(l));
  }
  std::vector<std::string> streams;
  for (std::size_t first = 0; first < lines.size(); first += kLinesPerPage) {
    // Starts at y = 750 and steps down 14 per line, so the 50th line sits at 750 - 49 * 14 = 64,
    // still on the 792-high page.
    std::string s = "BT /F1 10 Tf 14 TL 50 750 Td\n";
    for (std::size_t k = first; k < lines.size() && k < first + kLinesPerPage; ++k)
      s += pdf_string(lines[k]) + " Tj T*\n";
    streams.push_back(s + "ET\n");
  }

  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content per page.
  std::vector<std::string> objects(3);
  // Object n lives at objects[n - 1]. The first three slots are reserved now and filled after the
  // loop, once the page list is known.
  std::string kids;
  for (std::size_t p = 0; p < streams.size(); ++p) {
    // Page p = 1 is object 6 and its content object 7. This holds only while each pass pushes
    // exactly two objects, page first.
    std::size_t page_obj = 4 + 2 * p;
    kids += std::to_string(page_obj) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(page_obj + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(streams[p].size()) + " >>\nstream\n" + streams[p] + "endstream");
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(streams.size()) + " >>";
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

  // The comment with bytes above 127 tells transfer tools to treat the file as binary.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object's number, as the
    // cross-reference table needs.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char buf[24];
    // Each entry must be exactly 20 bytes, hence the zero padding and the space before the
    // newline.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::uint32_t crc32(const std::string& data) {
  // Built once, on the first call. Each entry is the effect of eight bit steps on one byte value:
  // 128 shifts down to 1 in seven steps, and the eighth gives 0xEDB88320.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
  // The final inversion undoes the starting value when there is no data, so an empty string yields
  // 0.
  return c ^ 0xFFFFFFFFu;
}

std::string write_stored_zip(const std::vector<ZipEntry>& entries) {
  constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  std::string out, central;
  for (const auto& e : entries) {
    // Taken before the local header is written, because the central record must point at that
    // header. With a one-byte name and three data bytes first, the second entry starts at 30 + 1 +
    // 3 = 34.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = crc32(e.data);
    auto size = static_cast<std::uint32_t>(e.data.size());
    auto name_len = static_cast<std::uint32_t>(e.name.size());

    put32(out, 0x04034b50);
    put16(out, 20);  // version needed
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put16(out, 0);   // time
    put16(out, kDosDate);
    put32(out, crc);
    // Compressed and uncompressed size are equal because the data is stored as is.
    put32(out, size);
    put32(out, size);
    put16(out, name_len);
    put16(out, 0);
    out += e.name + e.data;

    put32(central, 0x02014b50);
    put16(central, 20);  // made by
    put16(central, 20);  // version needed
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, name_len);
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  // Read before the directory is appended, since the end record must give the directory's start.
  auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count goes in twice, for this disk and for the whole archive, which are the same here.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string render_docx(const Document& doc) {
  auto paragraph = [](const std::string& text, bool bold) {
    std::string runs;
    std::size_t start = 0;
    while (true) {
      auto nl = text.find('\n', start);
      // Puts a break before each segment but the first. Newlines must be split out here because
      // xml_escape drops them.
      if (start > 0) runs += "<w:br/>";
      // On the last segment nl is npos. The difference is then huge and substr clamps it to the
      // end of the text.
      runs += "<w:t xml:space=\"preserve\">" + xml_escape(text.substr(start, nl - start)) + "</w:t>";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return std::string("<w:p><w:r>") + (bold ? "<w:rPr><w:b/></w:rPr>" : "") + runs + "</w:r></w:p>";
  };
  // Already escaped markup from here on, so it goes into the document part without another pass
  // through xml_escape.
  std::string body = paragraph(doc.title, true);
  for (const auto& p : doc.paragraphs) body += paragraph(p, false);

  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  // The entry names must match the references inside the parts: both the content type override and
  // the relationship point to word/document.xml.
  return write_stored_zip({
      {"[Content_Types].xml",
       decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       decl + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       decl + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
           "<w:sectPr/></w:body></w:document>"},
  });
}

}  // namespace standins
