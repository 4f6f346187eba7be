// Bytes collected up to a limit: what a response body may hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/bounded_bytes.h"

namespace nerolan {
namespace {

struct FillCase {
  std::size_t limit;
  std::size_t chunk;
};

TEST(BoundedBytes, FillsUpToTheLimitAndNeverHoldsMore) {
  const FillCase cases[] = {
      {0, 1},           {1, 1},          {1000, 1},          {1000, 7},
      {1'000'003, 4096}, {1'000'003, 65'536}, {16 * 1024 * 1024, 16'384}, {16 * 1024 * 1024, 65'536},
      {16 * 1024 * 1024 + 1, 65'536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " in chunks of " + std::to_string(c.chunk));
    BoundedBytes bytes(c.limit);
    const std::string chunk(c.chunk, 'x');
    std::size_t accepted = 0;
    std::size_t most_held = 0;
    while (bytes.append(chunk)) {
      accepted += c.chunk;
      most_held = std::max(most_held, bytes.capacity());
    }
    EXPECT_EQ(bytes.size(), accepted);
    EXPECT_LE(accepted, c.limit);
    EXPECT_GT(accepted + c.chunk, c.limit);  // only the chunk that would pass the limit was refused
    EXPECT_LE(most_held, std::max<std::size_t>(c.limit, std::string().capacity()));
    // What is left below the limit still fits, byte by byte, and then nothing more.
    while (bytes.size() < c.limit) ASSERT_TRUE(bytes.append("y"));
    EXPECT_FALSE(bytes.append("y"));
    EXPECT_EQ(bytes.size(), c.limit);
    EXPECT_LE(bytes.capacity(), std::max<std::size_t>(c.limit, std::string().capacity()));
    const std::string taken = bytes.take();
    EXPECT_EQ(taken.size(), c.limit);
    EXPECT_EQ(taken.find_first_not_of("xy"), std::string::npos);
  }
}

TEST(BoundedBytes, ARefusedAppendAddsNothing) {
  BoundedBytes bytes(5);
  EXPECT_TRUE(bytes.append("abc"));
  EXPECT_FALSE(bytes.append("def"));
  EXPECT_TRUE(bytes.append("de"));
  EXPECT_TRUE(bytes.append(""));
  EXPECT_FALSE(bytes.append("f"));
  EXPECT_EQ(bytes.take(), "abcde");
}

}  // namespace
}  // namespace nerolan
