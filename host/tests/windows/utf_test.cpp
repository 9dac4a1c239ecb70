/*
 * Tests the conversion between UTF-8 and UTF-16 in both directions, for well-formed text and for
 * input that no valid text contains. Bad input must never fail the call: each broken piece turns
 * into U+FFFD and the rest is kept. On Windows the wide-string helpers are also compared with the
 * system's own converter.
 */
#include "platform/windows/utf.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumora::host::utf {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  // ASCII, two-, three- and four-byte forms, the surrogate-pair boundary, an embedded NUL.
  const std::string cases[] = {"",
                               "Lumora",
                               std::string("a\0b", 3),
                               "试卷下载程序",
                               "é ñ ü",
                               "\xF0\x9F\x93\x8B \xF0\x9F\x94\x8D",  // 📋 🔍
                               "\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"};
  // Comparing std::string objects covers the full length, so text after the embedded NUL counts
  // too.
  for (const auto& text : cases) EXPECT_EQ(to_utf8(to_utf16(text)), text);
  EXPECT_EQ(to_utf16("试卷"), u"试卷");
  // U+1F4CB less 0x10000 is 0xF4CB; its upper bits 0x3D give D83D and its low ten bits 0xCB give
  // DCCB.
  EXPECT_EQ(to_utf16("\xF0\x9F\x93\x8B"), std::u16string(u"\xD83D\xDCCB"));
  EXPECT_EQ(to_utf8(u"\xD83D\xDCCB"), "\xF0\x9F\x93\x8B");
}

// The number of replacements matters: E8 AF is a valid start cut short and yields one, while in E0
// 80 AF the 80 cannot follow E0, so the three bytes yield one each.
TEST(Utf, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                            // lone continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/' (a path-check trap)
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE8\xAF", u"\uFFFD"},                            // truncated at the end
      {"\xE8\xAFx", u"\uFFFDx"},                          // truncated, then a valid byte
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf16(c.in), c.out) << c.in.size();
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacters) {
  // The escape ends at D800 because z is no hex digit.
  EXPECT_EQ(to_utf8(std::u16string(u"a\xD800z")), "a\xEF\xBF\xBDz");
  EXPECT_EQ(to_utf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD");  // pair cut off at the end
}

#ifdef _WIN32
TEST(Utf, WideStringsMatchTheSystemConverter) {
  const std::string text = "Lumora 试卷 \xF0\x9F\x93\x8B";
  // The first call only measures. With an explicit length no terminator is counted, so the buffer
  // fits the text exactly.
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring system(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), system.data(), size);
  EXPECT_EQ(widen(text), system);
  EXPECT_EQ(narrow(system), text);
  EXPECT_EQ(narrow(static_cast<const wchar_t*>(nullptr)), "");
}
#endif

}  // namespace
}  // namespace lumora::host::utf
