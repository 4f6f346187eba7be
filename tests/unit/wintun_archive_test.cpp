// The Wintun release archive as the installer's helper reads it: the pinned SHA-256 first,
// then the DLL of the machine's architecture out of the zip, its CRC-32 checked. The archives
// are made for each test with Python's zipfile.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sodium.h>

#include "cli/setup/wintun_archive.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan::setup {
namespace {

using testing::TempDir;

// Holds the temporary folder for the archives and starts libsodium before a test body runs.
class WintunArchive : public ::testing::Test {
 protected:
  // sodium_init answers 0 the first time and 1 when it was already initialised, which happens from
  // the second test on in one process; only -1 is a failure.
  WintunArchive() { EXPECT_GE(sodium_init(), 0); }
  // A zip with the release's layout; `method` is "ZIP_DEFLATED" or "ZIP_STORED".
  std::string archive(const char* method = "ZIP_DEFLATED") {
    // The method is part of the name, so a test that makes both kinds keeps two separate files.
    const std::string path = dir_.file(std::string("wintun-") + method + ".zip");
    // The shell gets the script in single quotes, so the Python text may use double quotes only.
    // The path follows as sys.argv[1].
    const std::string command = "python3 -c '"
                                "import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile." + std::string(method) + ") as z:\n"
                                "  z.writestr(\"wintun/README.md\", \"readme\")\n"
                                "  z.writestr(\"wintun/bin/amd64/wintun.dll\", b\"MZ amd64 \" * 500)\n"
                                "  z.writestr(\"wintun/bin/arm64/wintun.dll\", b\"MZ arm64 \" * 500)\n"
                                "  z.writestr(\"wintun/bin/x86/wintun.dll\", b\"MZ x86 \")\n"
                                "' " + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir_.read(path.substr(path.rfind('/') + 1));
  }
  // Must repeat as often as the `* 500` in the Python script, or the comparison with the extracted
  // DLL fails.
  static std::string repeated(const std::string& piece) {
    std::string out;
    for (int i = 0; i < 500; ++i) out += piece;
    return out;
  }
  TempDir dir_;
};

TEST_F(WintunArchive, Sha256IsTheStandardDigest) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(WintunArchive, TakesTheDllOfTheArchitectureWhenTheHashMatches) {
  for (const char* method : {"ZIP_DEFLATED", "ZIP_STORED"}) {
    const std::string zip = archive(method);
    // The same digest in capitals must be accepted too, so the comparison ignores the case of hex
    // digits.
    std::string upper = sha256_hex(zip);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(wintun_dll_from_archive(zip, sha256_hex(zip), "amd64"), repeated("MZ amd64 ")) << method;
    EXPECT_EQ(wintun_dll_from_archive(zip, upper, "arm64"), repeated("MZ arm64 ")) << method;
  }
}

TEST_F(WintunArchive, RefusalsNameWhatIsWrong) {
  const std::string zip = archive();
  const std::string digest = sha256_hex(zip);
  // A well-formed digest that isn't the test archive's, so the refusal comes from the comparison
  // and not from the format.
  const std::string pinned = "07c256185d6ee3652e09fa55c0b673e2624b565e02c4b9091c79ca7d2f24ef51";
  EXPECT_EQ(wintun_dll_from_archive(zip, pinned, "amd64"),
            Result<std::string>(fail("the archive's SHA-256 is " + digest + ", not the expected " + pinned)));
  // The archive does hold an x86 DLL; the architecture itself is refused, whatever the zip
  // contains.
  EXPECT_EQ(wintun_dll_from_archive(zip, digest, "x86"),
            Result<std::string>(fail("no Wintun build for the architecture x86")));
  EXPECT_EQ(zip_entry(zip, "wintun/bin/arm/wintun.dll", 1 << 20),
            Result<std::string>(fail("the archive holds no wintun/bin/arm/wintun.dll")));
  // The entry unpacks to 9 * 500 = 4500 bytes, well over the limit of 100.
  EXPECT_EQ(zip_entry(zip, "wintun/bin/amd64/wintun.dll", 100),
            Result<std::string>(fail("wintun/bin/amd64/wintun.dll is larger than 100 bytes")));
  EXPECT_EQ(zip_entry("MZ not a zip at all, but long enough to be looked at", "x", 100),
            Result<std::string>(fail("the file is not a zip archive")));
  // A zip's directory stands at its end, so the first half alone can't be recognised as an
  // archive.
  EXPECT_EQ(zip_entry(zip.substr(0, zip.size() / 2), "wintun/bin/amd64/wintun.dll", 1 << 20),
            Result<std::string>(fail("the file is not a zip archive")));
}

TEST_F(WintunArchive, ADamagedEntryIsRefused) {
  // Stored, not deflated, so that the DLL's text can be found and changed in the archive's bytes.
  std::string zip = archive("ZIP_STORED");
  // Change one byte of the stored DLL: its CRC-32 no longer matches.
  const auto at = zip.find("MZ arm64 ");
  ASSERT_NE(at, std::string::npos);
  // Turns the first "MZ arm64 " into "MZ Xrm64 ". The length stays the same, so sizes and offsets
  // still agree and the checksum alone gives the damage away.
  zip[at + 3] = 'X';
  EXPECT_EQ(zip_entry(zip, "wintun/bin/arm64/wintun.dll", 1 << 20),
            Result<std::string>(fail("wintun/bin/arm64/wintun.dll fails its CRC-32 check")));
}

}  // namespace
}  // namespace nerolan::setup
