// The updater's download folder: what a release or a new start leaves there, and a folder
// that is not the user's.

#include "updater_fixture.h"

namespace nerolan::shell::updater {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

// Adds nothing to the fixture but a suite name. The served folder, the server and the keys are
// made once for the suite, while home_, and with it the update folder, is new for each test.
class UpdateFolder : public UpdaterTest {};

TEST_F(UpdateFolder, ReleasingForgetsTheUpdateAndDeletesItsPackage) {
  publish("kept.exe", package_bytes(10 * 1024));
  auto updater = make(clock_, installer_);
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  ASSERT_TRUE(updater->download_now(rid, {}));
  EXPECT_EQ(folder_files().size(), 1u);
  ASSERT_TRUE(updater->release_now(rid));
  EXPECT_TRUE(folder_files().empty());
  // A released id is treated like one that never existed, so a second release is an error too and
  // not a silent success.
  EXPECT_EQ(updater->install_now(rid).error(), "no pending update has the id " + std::to_string(rid));
  EXPECT_EQ(updater->release_now(rid).error(), "no pending update has the id " + std::to_string(rid));
}

TEST_F(UpdateFolder, TwoOffersOfOneVersionKeepTheirPackagesApart) {
  const std::string bytes = package_bytes(40 * 1024);
  publish("twice.exe", bytes);
  auto updater = make(clock_, installer_);
  const std::int64_t first = check_offers(*updater, "0.6.0");
  const std::int64_t second = check_offers(*updater, "0.6.0");
  // Each check hands out a new id even when the manifest has not changed, and the packages are
  // kept apart by offer, not by version.
  ASSERT_NE(first, second);
  ASSERT_TRUE(updater->download_now(first, {}));
  ASSERT_TRUE(updater->download_now(second, {}));
  EXPECT_EQ(folder_files().size(), 2u);
  // Releasing one offer leaves the other's verified package where it was.
  ASSERT_TRUE(updater->release_now(first));
  EXPECT_EQ(folder_files().size(), 1u);
  const auto installed = updater->install_now(second);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(installer_.started.size(), 1u);
  // The installer read these bytes from the path at the moment of the start, so they show that the
  // second package was intact after the first was released.
  EXPECT_EQ(installer_.started[0].bytes, bytes);
}

TEST_F(UpdateFolder, PartialDownloadsAndPackagesNoNewerThanTheProgramAreRemovedAtStart) {
  const fs::path folder = home_.path() / "data" / "updates";
  // The folder has to be filled before make(), because the clean-up happens while the updater is
  // constructed.
  fs::create_directories(folder);
  // The program runs 0.5.3: packages of it and of older versions were installed or passed by.
  for (const char* name : {"nerolan-update-0.6.0-1.exe.part", "nerolan-update-0.7.0-3.bin.part", "nerolan-update-0.6.0-2.exe",
                           "nerolan-update-0.5.3-4.exe", "nerolan-update-0.5.2-1.msi", "nerolan-update-v0.4.0-9.bin",
                           "nerolan-update-0.5.3-rc.1-5.exe", "nerolan-update-0.5.3+build.7-6.exe",
                           "nerolan-update-0.5.4-beta.2-7.exe", "nerolan-update-latest.exe", "nerolan-update-0.5.2.exe",
                           "notes.part", "other.txt"})
    testing::write_file(folder / name, "left over");
  auto updater = make(clock_, installer_);
  auto names = folder_files();
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // Partial files go whatever their version, but only under the updater's own naming: notes.part
  // stays. 0.5.3-rc.1 and 0.5.3+build.7 count as no newer than 0.5.3 and go, while 0.5.4-beta.2 is
  // newer and stays. A name without a version, or without the number after it as in 0.5.2.exe, is
  // left alone.
  EXPECT_EQ(names, (std::vector<std::string>{"nerolan-update-0.5.2.exe", "nerolan-update-0.5.4-beta.2-7.exe",
                                             "nerolan-update-0.6.0-2.exe", "nerolan-update-latest.exe", "notes.part",
                                             "other.txt"}));

  // A download that breaks off leaves no partial file either.
  publish("broken.exe", package_bytes(10 * 1024));
  // Replaces the manifest that publish() has just written with one whose URL names a file that is
  // not served, so the offer is made but its download fails.
  write_manifest("0.6.0", server_->url("/files/missing.exe"), "AAAA");
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  EXPECT_FALSE(updater->download_now(rid, {}));
  names = folder_files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nerolan-update-0.5.2.exe", "nerolan-update-0.5.4-beta.2-7.exe",
                                             "nerolan-update-0.6.0-2.exe", "nerolan-update-latest.exe", "notes.part",
                                             "other.txt"}));
}

TEST_F(UpdateFolder, AnotherUsersFolderIsNeitherChangedNorUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  constexpr uid_t kOther = 65534;
  const fs::path folder = home_.path() / "data" / "updates";
  fs::create_directories(folder);
  // chmod is not subject to the umask, so the mode is exactly 0777 and can be compared at the end.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  testing::write_file(folder / "nerolan-update-0.6.0-1.exe.part", "theirs");
  testing::write_file(folder / "nerolan-update-0.5.0-2.exe", "theirs");
  // Only the folder changes hands; the two files inside still belong to root. In a folder of the
  // user's own both would be removed at start, one as a partial file and one as older than 0.5.3.
  ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);

  publish("setup.exe", package_bytes(4096));
  auto updater = make(clock_, installer_);
  // Checking for an update still works, since the refusal comes only when the download needs the
  // folder.
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  const auto done = updater->download_now(rid, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update folder belongs to another user");

  struct stat info {};
  // lstat does not follow links, so this looks at the entry itself and would notice a link put in
  // its place.
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOther);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0777u);
  auto names = folder_files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nerolan-update-0.5.0-2.exe", "nerolan-update-0.6.0-1.exe.part"}));
  EXPECT_TRUE(installer_.started.empty());
}


}  // namespace
}  // namespace nerolan::shell::updater
