#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standins {

// A transcript as plain paragraphs; the first is the title.
struct Document {
  std::string title;
  std::vector<std::string> paragraphs;
};

// A PDF 1.4 file with the standard Helvetica font, paged as needed.
std::string render_pdf(const Document& doc);

// A minimal WordprocessingML package (.docx) in a stored (uncompressed) zip.
std::string render_docx(const Document& doc);

// One stored zip entry; exposed for the zip writer's own tests.
struct ZipEntry {
  std::string name;
  std::string data;
};
std::string write_stored_zip(const std::vector<ZipEntry>& entries);
std::uint32_t crc32(const std::string& data);

}  // namespace standins
