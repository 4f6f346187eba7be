/*
 * Checks the credential store against the real Credential Manager: what is written comes back byte
 * for byte, a second write replaces the first, and a refused write changes nothing. The tests
 * share a fixture that clears one target, named after the process, around each of them. Most
 * checks go through the store itself; one reads the entry straight from the system to see how it
 * was saved.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include <string>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

// A target of this test run alone, removed before and after each test.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.remove(target_); }
  void TearDown() override { store_.remove(target_); }

  // The entry as the Credential Manager holds it.
  struct Stored {
    DWORD type;
    DWORD persist;
    std::string user;
  };
  // Goes past the store to CredReadW, since the store's own read does not show the type, the
  // persistence or the user name. A failed read answers nothing.
  std::optional<Stored> stored() {
    CREDENTIALW* credential = nullptr;
    if (!::CredReadW(to_wide(target_)->c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    // The fields are copied out here because CredFree releases the whole block, the user name
    // included.
    Stored out{credential->Type, credential->Persist,
               credential->UserName ? to_utf8(credential->UserName) : std::string()};
    ::CredFree(credential);
    return out;
  }

  CredentialStoreImpl store_;
  const std::string target_ = "Nerolan.Test." + std::to_string(::GetCurrentProcessId());
};

TEST_F(CredentialStoreTest, ARoundTripKeepsTheBytesAndReplacesTheEarlierEntry) {
  const std::string link = "https://example.invalid/sub?token=Пароль  ";
  ASSERT_TRUE(store_.write(target_, "Nerolan", "first"));
  auto written = store_.write(target_, "Nerolan", link);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(store_.read(target_), link);

  const auto entry = stored();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(entry->persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(entry->user, "Nerolan");
}

TEST_F(CredentialStoreTest, BytesThatAreNotUtf8ComeBackUnchanged) {
  // The length is given because the bytes hold a NUL, at which a plain C string would end after 3
  // of the 6.
  const std::string bytes("ok\xff\x00\xc3(", 6);
  ASSERT_TRUE(store_.write(target_, "Nerolan", bytes));
  EXPECT_EQ(store_.read(target_), bytes);
}

TEST_F(CredentialStoreTest, AbsentAndRemovedEntriesReadAsNothing) {
  EXPECT_EQ(store_.read(target_), std::nullopt);
  ASSERT_TRUE(store_.write(target_, "Nerolan", "x"));
  store_.remove(target_);
  EXPECT_EQ(store_.read(target_), std::nullopt);
  store_.remove(target_);  // twice: nothing to remove, nothing happens
  EXPECT_EQ(store_.read(target_), std::nullopt);
}

// Wine's store takes blobs of any size; the limit is checked before the system is asked.
TEST_F(CredentialStoreTest, ABlobOverTheLimitIsRefusedAndTheEarlierEntryStays) {
  // The limit is inclusive: 2560 bytes are stored, and 2561 are refused with the largest blob
  // still in place.
  const std::string largest(2560, 'a');
  auto written = store_.write(target_, "Nerolan", largest);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(store_.read(target_), largest);

  auto refused = store_.write(target_, "Nerolan", std::string(2561, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), system_error_text(RPC_X_BAD_STUB_DATA) + " (os error 1783)");
  EXPECT_EQ(store_.read(target_), largest);
}

}  // namespace
}  // namespace nerolan::win32
