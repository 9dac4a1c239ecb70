// The type a file is catalogued under: from its bytes, checked against the name the client
// picks its viewer by.
#include "store/file_kind.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "store/import.hpp"

namespace lumora::service {
namespace {

// Writes the low 16 bits, low byte first, as zip fields are stored: 0x1234 becomes 34 12. Higher
// bits are dropped, so a name of 65536 bytes or more would get a wrong length.
void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A zip of empty stored entries with these names.
std::string zip_of(const std::vector<std::string>& names) {
  // Local entries gather in `out` and their directory records in `dir`, because the directory has
  // to follow the last entry.
  std::string out, dir;
  for (const auto& name : names) {
    // Taken before the local header is appended, since the directory record must point at its
    // start. For {"word/other.xml", "notes.txt"} the second offset is 44: a 30-byte header plus a
    // 14-byte name.
    uint32_t offset = static_cast<uint32_t>(out.size());
    out += "PK\x03\x04";
    put16(out, 20), put16(out, 0), put16(out, 0), put32(out, 0), put32(out, 0);
    put32(out, 0), put32(out, 0), put16(out, static_cast<uint32_t>(name.size())), put16(out, 0);
    out += name;
    dir += "PK\x01\x02";
    put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, 0), put32(dir, 0), put32(dir, 0);
    put32(dir, 0), put32(dir, 0), put16(dir, static_cast<uint32_t>(name.size()));
    put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0), put32(dir, 0);
    put32(dir, offset);
    dir += name;
  }
  // Read before `dir` is appended; afterwards the size would give the directory's end, not its
  // start.
  uint32_t dir_offset = static_cast<uint32_t>(out.size());
  out += dir;
  out += "PK\x05\x06";
  // The entry count goes in twice, for this disk and for the whole archive, which are the same in
  // a one-part zip.
  put16(out, 0), put16(out, 0), put16(out, static_cast<uint32_t>(names.size()));
  put16(out, static_cast<uint32_t>(names.size()));
  put32(out, static_cast<uint32_t>(dir.size())), put32(out, dir_offset), put16(out, 0);
  return out;
}

ContentKind kind_of(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The detector reads through the descriptor, which does not see bytes still in the stdio buffer.
  // The offset is left at the end of the data, so reading on from it would find nothing.
  std::fflush(f);
  ContentKind kind = detect_content_kind(fileno(f), bytes.size());
  std::fclose(f);
  return kind;
}

TEST(FileKind, ComesFromTheBytes) {
  // 8 signature bytes plus the 9 of " and more" make 17.
  const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 and more", 17);
  EXPECT_EQ(kind_of("%PDF-1.7\n..."), ContentKind::kPdf);
  EXPECT_EQ(kind_of(ole2), ContentKind::kOle2);
  EXPECT_EQ(kind_of(zip_of({"[Content_Types].xml", "word/document.xml"})), ContentKind::kDocx);
  EXPECT_EQ(kind_of(zip_of({"xl/workbook.xml"})), ContentKind::kXlsx);
  EXPECT_EQ(kind_of(zip_of({"ppt/presentation.xml"})), ContentKind::kPptx);
  // A word/ folder alone does not make a docx.
  EXPECT_EQ(kind_of(zip_of({"word/other.xml", "notes.txt"})), ContentKind::kZip);
  std::string cut = zip_of({"word/document.xml"});
  // The end record takes 22 bytes, so cutting 30 also removes the last 8 of the directory; the
  // local entry stays whole.
  EXPECT_EQ(kind_of(cut.substr(0, cut.size() - 30)), ContentKind::kZip) << "no end record";
  EXPECT_EQ(kind_of("plain text"), ContentKind::kUnknown);
  EXPECT_EQ(kind_of("%PD"), ContentKind::kUnknown);
}

TEST(FileKind, ContradictionsAreCataloguedOnlyWhereTheClientOpensThemRight) {
  struct Case {
    const char* name;
    ContentKind kind;
    const char* style;  // "" when skipped
  };
  const Case cases[] = {
      {"a.pdf", ContentKind::kPdf, "pdf"},
      {"a.PDF", ContentKind::kPdf, "pdf"},
      {"a.docx", ContentKind::kDocx, "docx"},
      {"a.doc", ContentKind::kOle2, "doc"},
      {"a.xls", ContentKind::kOle2, "xls"},
      {"a.txt", ContentKind::kUnknown, "txt"},
      {"a.zip", ContentKind::kZip, "zip"},
      // The name sends the client to a viewer the bytes do not fit.
      {"a.docx", ContentKind::kPdf, ""},
      {"a.pdf", ContentKind::kDocx, ""},
      {"a.pdf", ContentKind::kUnknown, ""},
      {"a.docx", ContentKind::kZip, ""},
      {"a.doc", ContentKind::kDocx, ""},
      {"a.txt", ContentKind::kPdf, ""},
      {"paper", ContentKind::kPdf, ""},
      // Refused by the client under either type: catalogued as what the bytes are.
      {"a.xls", ContentKind::kXlsx, "xlsx"},
      {"a.doc", ContentKind::kXlsx, "xlsx"},
  };
  for (const Case& c : cases) {
    TypeDecision d = decide_type(c.name, c.kind);
    EXPECT_EQ(d.style, c.style) << c.name << " " << static_cast<int>(c.kind);
    // A type is expected exactly when no skip reason is given.
    EXPECT_EQ(d.skip.empty(), *c.style != '\0') << c.name;
  }
  EXPECT_NE(decide_type("a.xls", ContentKind::kXlsx).note, "");
}

TEST(ImportReports, EscapeOnlyTheBytesThatAreNoCharacter) {
  EXPECT_EQ(printable_name("初中/数学.pdf"), "初中/数学.pdf");
  EXPECT_EQ(printable_name("乱码\xff\xfe.pdf"), "乱码\\xff\\xfe.pdf");
  // \xe4 opens a three-byte character that ends after two, so both bytes are escaped, as is the
  // control byte.
  EXPECT_EQ(printable_name(std::string("a\x01\xe4\xb9", 4)), "a\\x01\\xe4\\xb9");
}

}  // namespace
}  // namespace lumora::service
