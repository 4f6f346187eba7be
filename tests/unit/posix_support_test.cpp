/*
 * Checks the owning wrappers for descriptors and directory streams by asking the system whether
 * the raw number is still open after a move, a close or a reset.
 */
#include "platform/posix/posix_support.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace nerolan::posix {
namespace {

// F_GETFD changes nothing and fails on a closed number, so it works as a plain probe.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(PosixFd, ClosesExactlyOnceWhoeverEndsUpOwningIt) {
  const int first = open_null();
  const int second = open_null();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    Fd a(first);
    Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    Fd c(second);
    c = std::move(b);  // closes `second`, takes `first`
    EXPECT_FALSE(is_open(second));
    EXPECT_TRUE(is_open(first));
    EXPECT_EQ(c.get(), first);
  }
  EXPECT_FALSE(is_open(first));
}

TEST(PosixFd, CloseReportsTheSystemsAnswerAndReleasesTheDescriptor) {
  Fd file(open_null());
  const int fd = file.get();
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file);
  EXPECT_FALSE(is_open(fd));
  EXPECT_TRUE(file.close());  // nothing held: nothing to do

  // Nothing is opened in between, so the number cannot have been reused and the close must fail.
  Fd stale(fd);  // already closed: the system refuses, and it is not tried again
  EXPECT_FALSE(stale.close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(stale);
}

TEST(PosixDir, ClosesTheStream) {
  Dir dir(::opendir("/"));
  ASSERT_NE(dir, nullptr);
  // The stream owns this descriptor, so its number is taken before the reset.
  const int fd = ::dirfd(dir.get());
  EXPECT_TRUE(is_open(fd));
  dir.reset();
  EXPECT_FALSE(is_open(fd));
}

}  // namespace
}  // namespace nerolan::posix
