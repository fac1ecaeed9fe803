/*
 * Checks crc32 and the DOCX and PDF renderers by reading their output back from the raw bytes. The
 * DOCX side unpacks the archive with read_zip and looks into its XML; the PDF side follows the
 * cross-reference table to the objects. Offsets and sizes written by the renderers are thereby
 * tested along with the text.
 */
#include "documents.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>

namespace standins {
namespace {

// Reads a little-endian number of up to four bytes, highest byte first: 50 4B 01 02 becomes
// 0x02014B50. at() throws when a wrong offset leads outside the string.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

// Reads a stored zip through its central directory, checking sizes and CRCs.
std::map<std::string, std::string> read_zip(const std::string& zip) {
  std::map<std::string, std::string> files;
  // The end record comes last, hence the search from the back.
  std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(eocd, std::string::npos);
  if (eocd == std::string::npos) return files;
  std::uint32_t count = le(zip, eocd + 10, 2), at = le(zip, eocd + 16, 4);
  EXPECT_EQ(at + le(zip, eocd + 12, 4), eocd) << "central directory ends where the end record starts";
  for (std::uint32_t k = 0; k < count; ++k) {
    EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
    std::uint32_t crc = le(zip, at + 16, 4), size = le(zip, at + 24, 4), name_len = le(zip, at + 28, 2);
    std::uint32_t local = le(zip, at + 42, 4);
    std::string name = zip.substr(at + 46, name_len);
    EXPECT_EQ(le(zip, local, 4), 0x04034b50u) << name;
    EXPECT_EQ(le(zip, local + 8, 2), 0u) << "stored";
    // The data follows the 30 fixed bytes of the local header, its name and its extra field, whose
    // lengths are read from that header itself.
    std::string data = zip.substr(local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2), size);
    EXPECT_EQ(crc32(data), crc) << name;
    files[name] = data;
    // Steps over the 46 fixed bytes, the name, the extra field and the comment to the next entry.
    at += 46 + name_len + le(zip, at + 30, 2) + le(zip, at + 32, 2);
  }
  return files;
}

TEST(Documents, Crc32MatchesTheStandardCheckValue) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
}

TEST(Documents, DocxIsAWordPackageWithEscapedParagraphs) {
  Document doc{"Title & more", {"a < b", "line one\nline two", std::string("bell\x07gone")}};
  auto files = read_zip(render_docx(doc));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_NE(files["[Content_Types].xml"].find("wordprocessingml.document.main+xml"), std::string::npos);
  EXPECT_NE(files["_rels/.rels"].find("Target=\"word/document.xml\""), std::string::npos);
  const std::string& xml = files["word/document.xml"];
  EXPECT_NE(xml.find("Title &amp; more"), std::string::npos);
  EXPECT_NE(xml.find("a &lt; b"), std::string::npos);
  EXPECT_NE(xml.find("line one</w:t><w:br/><w:t xml:space=\"preserve\">line two"), std::string::npos);
  EXPECT_NE(xml.find("bellgone"), std::string::npos) << "control characters are not XML";
}

TEST(Documents, PdfCrossReferencePointsAtEveryObjectAcrossPages) {
  Document doc{"Transcript", {}};
  for (int i = 0; i < 120; ++i) doc.paragraphs.push_back("Entry " + std::to_string(i) + " \xE2\x80\x94 (note) \\ done");
  std::string pdf = render_pdf(doc);
  ASSERT_EQ(pdf.rfind("%PDF-1.4", 0), 0u);
  ASSERT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

  std::smatch m;
  ASSERT_TRUE(std::regex_search(pdf, m, std::regex(R"(startxref\n(\d+)\n%%EOF\n$)")));
  std::size_t xref = std::stoul(m[1]);
  ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  // Matches only entries in use; the free entry for object 0 ends in "f", so counting starts at 1.
  std::regex entry(R"((\d{10}) 00000 n )");
  int object = 1;
  for (auto it = std::sregex_iterator(pdf.begin() + xref, pdf.end(), entry); it != std::sregex_iterator();
       ++it, ++object) {
    std::size_t offset = std::stoul((*it)[1]);
    std::string head = std::to_string(object) + " 0 obj";
    EXPECT_EQ(pdf.compare(offset, head.size(), head), 0) << object;
  }
  // 122 lines fill pages of 50, 50 and 22. Two objects per page and three shared ones make nine.
  EXPECT_EQ(object - 1, 3 + 2 * 3) << "122 lines make three pages of fifty";
  EXPECT_NE(pdf.find("/Count 3"), std::string::npos);
  // WinAnsi em dash, escaped parentheses and backslash.
  EXPECT_NE(pdf.find("(Entry 0 \\227 \\(note\\) \\\\ done) Tj"), std::string::npos);
}

}  // namespace
}  // namespace standins
