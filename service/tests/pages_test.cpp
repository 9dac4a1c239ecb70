// The simulated pages' building blocks: templates and QR images.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "common/qr.hpp"
#include "pages/templates.hpp"

namespace lumora::service {
namespace {

TEST(PageTemplates, EscapeValuesAndInsertMarkupAsItIs) {
  // The value holds all five characters that need escaping in HTML: <, >, &, and both quotes.
  EXPECT_EQ(render("note.html", {{"text", "<b>\"R&D\" 'x'</b>"}}),
            "<p>&lt;b&gt;&quot;R&amp;D&quot; &#39;x&#39;&lt;/b&gt;</p>\n");
  std::string html = page("标题<", "<p>正文</p>", "<script>go()</script>");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<title>标题&lt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"card\"><p>正文</p></div><script>go()</script>"),
            std::string::npos);
  EXPECT_NE(html.find("@media (max-width:360px)"), std::string::npos) << "the style is inlined";
  // No placeholder may be left unfilled in the finished page.
  EXPECT_EQ(html.find("{{"), std::string::npos);
}

TEST(PageTemplates, AMissingValueOrTemplateIsAnError) {
  // A known template without its value and an unknown template name raise the same exception type.
  EXPECT_THROW(render("note.html", {}), std::out_of_range);
  EXPECT_THROW(render("no-such.html", {}), std::out_of_range);
}

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // PNG stores numbers with the high byte first. The cast stops bytes above 127 from being
  // sign-extended: 00 00 00 57 gives 87.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(QrPng, TheSharedImageOfATextIsThatTextsOwn) {
  // The second round repeats texts already asked for, so an image kept from the first must still
  // belong to its own text; the two differ only in the last character.
  for (int round = 0; round < 2; ++round)
    for (const char* text :
         {"http://127.0.0.1/ad/watch?ticket=a", "http://127.0.0.1/ad/watch?ticket=b"})
      EXPECT_EQ(shared_qr_png(text), qr_png(text)) << text;
}

TEST(QrPng, IsAGreyscalePngWithAQuietZoneAndFinderPatterns) {
  const int px = 3, margin = 4, modules = 21;  // a short text fits version 1
  std::string png = qr_png("lumora", px);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  // (21 + 2 * 4) * 3 = 87 pixels a side.
  const uint32_t size = (modules + 2 * margin) * px;
  // The width follows the 8-byte signature, the chunk's length and its type, at 16; the height
  // follows at 20.
  EXPECT_EQ(be32(png, 16), size);
  EXPECT_EQ(be32(png, 20), size);
  size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  uint32_t length = be32(png, idat - 4);
  // Each row is one filter byte and then a byte per pixel: 87 * 88 = 7656 bytes. pixel() skips the
  // filter byte with its + 1.
  std::string raw(size * (size + 1), '\0');
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                       reinterpret_cast<const Bytef*>(png.data() + idat + 4), length),
            Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  auto pixel = [&](int x, int y) {
    return static_cast<unsigned char>(raw[static_cast<size_t>(y) * (size + 1) + 1 + x]);
  };
  EXPECT_EQ(pixel(0, 0), 255) << "quiet zone";
  // The finder pattern's dark outer ring and light inner ring, top left and top right.
  for (int corner : {margin * px, (margin + modules - 7) * px}) {
    // The corners start at pixels 12 and 54, and one module is 3 pixels. The third check hits the
    // dark centre.
    EXPECT_EQ(pixel(corner, margin * px), 0);
    EXPECT_EQ(pixel(corner + px, margin * px + px), 255);
    EXPECT_EQ(pixel(corner + 3 * px, margin * px + 3 * px), 0);
  }
  // A chunk ends with a 4-byte checksum, so the last chunk's type starts 8 bytes before the end.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace
}  // namespace lumora::service
