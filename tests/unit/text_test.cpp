#include <gtest/gtest.h>

#include "base/text.h"

namespace nerolan {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},  // Cyrillic passes
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                                // truncated two-byte sequence
      {"\xE2\x82", R},                            // truncated three-byte sequence is one subpart
      {"\xED\xA0\x80", R + R + R},                // surrogate: each byte on its own
      {"\xC0\xAF", R + R},                        // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},        // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // four-byte emoji passes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
}

TEST(Blank, UsesUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f"));
  EXPECT_TRUE(is_blank("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));  // NBSP, ideographic space, line separator
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));                      // zero-width space is not white space
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(trim_unicode("\xC2\xA0 ab c\r\n\xE2\x80\x80"), "ab c");
}

// Output of other programs reaches the trimming before anything checks its encoding: bytes
// that are not UTF-8 stop the trimming instead of being read past the end.
TEST(Blank, InvalidUtf8IsNotWhiteSpace) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {" \xC9", "\xC9"},              // a cut two-byte lead whose low bits read as a tab
      {"\xC9 ", "\xC9"},
      {"\xE2\x80", "\xE2\x80"},       // a cut three-byte sequence
      {" \xA0\xA0 ", "\xA0\xA0"},     // continuation bytes alone
      {"\xC0\xA0x", "\xC0\xA0x"},     // an over-long NBSP is not one
      {"x\x80\xC2\xA0", "x\x80"},     // a valid NBSP after a stray continuation byte
      {"\xED\xA0\x80 ", "\xED\xA0\x80"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.text), c.trimmed) << testing::PrintToString(std::string(c.text));
  }
  EXPECT_FALSE(is_blank("\x85"));  // the byte 0x85 alone is not U+0085
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("ReALiTy-\xD0\x90"), "reality-\xD0\x90");
  EXPECT_TRUE(ascii_iequals("GRPC", "grpc"));
  EXPECT_FALSE(ascii_iequals("grpc ", "grpc"));
}

}  // namespace
}  // namespace nerolan
