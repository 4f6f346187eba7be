// A log another process appends to, cut down to its last lines from here while that process
// keeps it open: what is kept, and that the writer's next line follows the kept end.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/core_log.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan {
namespace {

using testing::read_file;
using testing::write_file;

class LogFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::string path_ = dir_.file("xray-error.log");
  posix::PathsImpl paths_;
};

TEST_F(LogFileTest, KeepsTheLinesThatBeginWithinTheKeptEnd) {
  struct Case {
    const char* name;
    std::string before;
    std::uint64_t bound, keep;
    bool cut;
    std::string after;
  };
  const Case cases[] = {
      {"under the bound", "one\ntwo\nthree\n", 20, 6, false, "one\ntwo\nthree\n"},
      {"at the bound", "one\ntwo\nthree\n", 14, 6, false, "one\ntwo\nthree\n"},
      {"over it: the line cut into is dropped", "one\ntwo\nthree\n", 13, 8, true, "three\n"},
      {"the kept end begins at a line's start", "one\ntwo\nthree\n", 13, 10, true, "two\nthree\n"},
      {"a partial last line is kept whole", "one\ntwo\nthree\nfou", 13, 9, true, "three\nfou"},
      {"no line begins within the kept end", "one\n" + std::string(40, 'x') + "\n", 20, 10, true, ""},
  };
  for (const auto& c : cases) {
    write_file(path_, c.before);
    auto cut = cut_log(paths_, path_, {c.bound, c.keep});
    ASSERT_TRUE(cut) << c.name << ": " << cut.error();
    EXPECT_EQ(cut->has_value(), c.cut) << c.name;
    EXPECT_EQ(read_file(path_), c.after) << c.name;
    if (!c.cut || !*cut) continue;
    EXPECT_EQ((*cut)->kept, c.after) << c.name;
    EXPECT_EQ((*cut)->from, c.before.size() - c.after.size()) << c.name;
    EXPECT_EQ((*cut)->end, c.after.size()) << c.name;
  }
}

TEST_F(LogFileTest, TheWriterThatHoldsTheLogOpenGoesOnAfterTheKeptEnd) {
  // As the core holds its log: opened once for appending, written a line at a time.
  posix::Fd writer(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  ASSERT_TRUE(writer);
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(100 + i) + "\n";  // 9 bytes each
  ASSERT_EQ(::write(writer.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));

  auto cut = cut_log(paths_, path_, {500, 27});
  ASSERT_TRUE(cut && *cut);
  EXPECT_EQ(read_file(path_), "line 197\nline 198\nline 199\n");
  const std::string next = "line 200\n";
  ASSERT_EQ(::write(writer.get(), next.data(), next.size()), 9);
  // No hole of zeros where the file was longer: the next line follows the kept ones.
  EXPECT_EQ(read_file(path_), "line 197\nline 198\nline 199\nline 200\n");
}

TEST_F(LogFileTest, EmptiesInPlaceAndLeavesAMissingLogMissing) {
  posix::Fd writer(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  ASSERT_EQ(::write(writer.get(), "old line\n", 9), 9);
  ASSERT_TRUE(empty_log(paths_, path_));
  ASSERT_EQ(::write(writer.get(), "new\n", 4), 4);
  EXPECT_EQ(read_file(path_), "new\n");

  const std::string missing = dir_.file("xray-access.log");
  EXPECT_TRUE(empty_log(paths_, missing));
  auto cut = cut_log(paths_, missing, {1, 0});
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->has_value());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(LogFileTest, ALinkOrASecondNameInTheLogsPlaceIsNeverCutThrough) {
  // The program may run with more rights than the folder's owner: a log's name pointed at
  // another file must not make it empty that file.
  const std::string other = dir_.file("precious");
  write_file(other, std::string(100, 'p') + "\n");
  std::filesystem::create_symlink(other, path_);
  const std::string linked = dir_.file("precious too");
  write_file(linked, std::string(100, 'p') + "\n");
  const std::string second = dir_.file("xray-access.log");
  std::filesystem::create_hard_link(linked, second);
  const std::string folder = dir_.file("folder.log");
  std::filesystem::create_directory(folder);
  for (const auto& name : {path_, second, folder}) {
    auto cut = cut_log(paths_, name, {10, 5});
    ASSERT_FALSE(cut) << name;
    EXPECT_EQ(cut.error(), "not a regular file") << name;
    auto emptied = empty_log(paths_, name);
    ASSERT_FALSE(emptied) << name;
    EXPECT_EQ(emptied.error(), "not a regular file") << name;
  }
  EXPECT_EQ(read_file(other), std::string(100, 'p') + "\n");
  EXPECT_EQ(read_file(linked), std::string(100, 'p') + "\n");
}

}  // namespace
}  // namespace nerolan
