/*
 * Builds small icon files in memory and checks which image icon_image takes from them, then that
 * build_app_context uses the same choice for the window icon. The ico helper lays out header,
 * directory and images through put, and can be told to write a wrong length or another file type.
 * The images are byte strings that are compared whole and not decoded by the tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shell/app_context.h"

namespace nerolan::shell {
namespace {

using Bytes = std::vector<unsigned char>;

// The eight-byte PNG signature and three filler bytes. There is no picture in it, so these tests
// need icon_image to go by the signature.
const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};

// Appends the low bytes of value, lowest first, as the icon format wants: put(out, 256, 2) adds 0
// and then 1.
void put(Bytes& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

struct Entry {
  int size;
  Bytes image;
  // Zero means that the real image size is written.
  std::uint32_t length_override = 0;  // a length that does not match the image, when set
};

// An icon file: header, directory, then the images in order.
Bytes ico(const std::vector<Entry>& entries, std::uint32_t type = 1) {
  Bytes out;
  put(out, 0, 2);
  put(out, type, 2);
  put(out, static_cast<std::uint32_t>(entries.size()), 2);
  // The first image follows the 6-byte header and one 16-byte directory entry per image, so three
  // images start at 6 + 48 = 54.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const auto& e : entries) {
    // Width and height have one byte each, which cannot hold 256.
    out.push_back(static_cast<unsigned char>(e.size >= 256 ? 0 : e.size));
    out.push_back(static_cast<unsigned char>(e.size >= 256 ? 0 : e.size));
    put(out, 0, 2);
    put(out, 1, 2);
    put(out, 32, 2);
    put(out, e.length_override ? e.length_override : static_cast<std::uint32_t>(e.image.size()), 4);
    put(out, offset, 4);
    // Moves on by the real size even when the entry states another length, so later offsets stay
    // right.
    offset += static_cast<std::uint32_t>(e.image.size());
  }
  for (const auto& e : entries) out.insert(out.end(), e.image.begin(), e.image.end());
  return out;
}

TEST(IconImage, FindsThePngImageOfTheAskedSize) {
  // One more byte sets this image apart from the others, so the check for 256 cannot pass with the
  // wrong entry's bytes.
  Bytes big = kPng;
  big.push_back(9);
  const Bytes file = ico({{32, kPng}, {16, kPng}, {256, big}});
  const auto small = icon_image(file, 16);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, 16);
  EXPECT_EQ(small->png, kPng);
  EXPECT_EQ(icon_image(file, 256)->png, big);  // 256 is written as 0 in the directory
  EXPECT_FALSE(icon_image(file, 48).has_value());
}

TEST(IconImage, SkipsEntriesItCannotUseAndRejectsOtherFiles) {
  const Bytes bitmap = {40, 0, 0, 0, 16, 0, 0, 0};
  EXPECT_FALSE(icon_image(ico({{16, bitmap}}), 16).has_value());           // not PNG-compressed
  EXPECT_FALSE(icon_image(ico({{16, kPng, 4096}}), 16).has_value());       // runs past the file
  EXPECT_EQ(icon_image(ico({{16, bitmap}, {16, kPng}}), 16)->png, kPng);   // the next one serves
  EXPECT_FALSE(icon_image(ico({{16, kPng}}, 2), 16).has_value());          // a cursor file
  Bytes truncated = ico({{16, kPng}});
  // Keeps the 6-byte header, which still promises one entry, and only 4 of that entry's 16 bytes.
  truncated.resize(10);
  EXPECT_FALSE(icon_image(truncated, 16).has_value());
  EXPECT_FALSE(icon_image({}, 16).has_value());
}

TEST(AppContext, TakesTheSixteenPixelImageAsTheWindowIcon) {
  const AppContext with = build_app_context(ico({{16, kPng}}), {});
  ASSERT_TRUE(with.default_window_icon.has_value());
  EXPECT_EQ(with.default_window_icon->png, kPng);
  // A 32-pixel image does not stand in for the missing 16-pixel one; the icon stays empty.
  EXPECT_FALSE(build_app_context(ico({{32, kPng}}), {}).default_window_icon.has_value());

}

}  // namespace
}  // namespace nerolan::shell
