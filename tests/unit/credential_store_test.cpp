// The Linux credential store's files: a save cut by a kill at any step leaves no copy of the
// value that outlives the next start or a delete, and the entry keeps its earlier value.

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "unit/fakes/temp_dir.h"
#include "unit/fakes/temp_paths.h"

namespace nerolan {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "Nerolan.Subscription.Url";
constexpr const char* kOld = "https://old.test/sub";
constexpr const char* kNew = "https://new.test/secret-token";

// Ends this process the moment it makes one of `calls`, as a kill arriving right then would.
void die_at(const std::vector<long>& calls) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long call : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
    ::_exit(3);
}

class SecretFiles : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(paths_.data_dir()) / "secrets"; }

  // Every file of the secrets folder that holds `value`, by name.
  std::vector<std::string> files_holding(const std::string& value) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec))
      if (testing::read_file(entry.path()).find(value) != std::string::npos)
        names.push_back(entry.path().filename().string());
    return names;
  }

  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) names.push_back(entry.path().filename().string());
    return names;
  }

  testing::TempPaths paths_;
};

#if defined(__x86_64__)

TEST_F(SecretFiles, ASaveCutAtAnyStepLeavesNoCopyBeyondTheNextStart) {
  const struct {
    const char* step;
    std::vector<long> calls;
  } cases[] = {
      {"while the value is flushed", {SYS_fsync, SYS_fdatasync}},
      {"while the file is named", {SYS_link, SYS_linkat}},
      {"while it replaces the entry", {SYS_rename, SYS_renameat, SYS_renameat2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    {
      posix::CredentialStoreImpl earlier(paths_);
      ASSERT_TRUE(earlier.write(kTarget, "Nerolan", kOld));
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      posix::CredentialStoreImpl store(paths_);
      die_at(c.calls);
      ::_exit(store.write(kTarget, "Nerolan", kNew) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "the save was not cut there: " << status;

    // A copy may stand named only between the link and the rename.
    if (c.calls.front() != SYS_rename) {
      EXPECT_TRUE(files_holding(kNew).empty());
    }

    posix::CredentialStoreImpl next_start(paths_);
    EXPECT_EQ(next_start.read(kTarget), kOld);
    EXPECT_TRUE(files_holding(kNew).empty());
    EXPECT_EQ(file_names(), std::vector<std::string>{kTarget});
    next_start.remove(kTarget);
    EXPECT_TRUE(file_names().empty());
  }
}

#endif

TEST_F(SecretFiles, CopiesLeftByCutSavesGoAtFirstUseAndWithTheEntry) {
  const auto leave_copies = [this] {
    fs::create_directories(folder());
    for (const char* name : {".Nerolan.Subscription.Url.2740129.tmp", ".Nerolan.Subscription.Url.88.tmp", ".x.tmp"})
      testing::write_file(folder() / name, kNew);
  };
  leave_copies();
  posix::CredentialStoreImpl store(paths_);
  EXPECT_EQ(store.read(kTarget), std::nullopt);
  EXPECT_TRUE(file_names().empty());

  ASSERT_TRUE(store.write(kTarget, "Nerolan", kOld));
  leave_copies();  // another process's cut saves, after this one's first use
  testing::write_file(folder() / "Other.Target", "kept");
  store.remove(kTarget);
  EXPECT_EQ(file_names(), std::vector<std::string>{"Other.Target"});
  EXPECT_EQ(store.read("Other.Target"), "kept");
}

}  // namespace
}  // namespace nerolan
