/*
 * Checks how the kill switch's backup is stored as a JSON file in the data folder: its exact
 * bytes, what the reader accepts, and how failures are reported. The presence of an entry at the
 * file's path makes the kill switch count as active, whether or not it can be read, so a damaged
 * backup is never mistaken for "off". Errors keep three reading situations apart: no file, a file
 * that cannot be read as text, and text that is not a valid state. TempPaths gives each test its
 * own data folder.
 */
#include "core/kill_switch_state.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "unit/fakes/temp_paths.h"

namespace nerolan {
namespace {

using testing::TempPaths;

// Must stay in step with kSampleBytes below: one is the value, the other its exact form on disk.
const KillSwitchBackup kSample{
    {{"Domain", "True", "NotConfigured"}, {"Public", "False", "Block"}},
    {"10.0.0.2"},
};

// Fixes the key order, the two-space indent and the absence of a final line feed; a change in any
// of them fails the byte comparison.
constexpr std::string_view kSampleBytes =
    "{\n"
    "  \"profiles\": [\n"
    "    {\n"
    "      \"name\": \"Domain\",\n"
    "      \"enabled\": \"True\",\n"
    "      \"defaultOutboundAction\": \"NotConfigured\"\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"Public\",\n"
    "      \"enabled\": \"False\",\n"
    "      \"defaultOutboundAction\": \"Block\"\n"
    "    }\n"
    "  ],\n"
    "  \"serverAddresses\": [\n"
    "    \"10.0.0.2\"\n"
    "  ]\n"
    "}";

// Binary mode keeps line ends as stored. A file that cannot be opened reads as an empty string,
// not as an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read straight after. The folder has to exist already, which is why tests call app_data_dir()
// first.
void write_all(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(KillSwitchStateFile, WritesGoldenBytesAndReadsThemBack) {
  TempPaths paths;
  ASSERT_TRUE(write_kill_switch_state(paths, kSample));
  const std::string file = paths.data_dir() + "/killswitch-state.json";
  EXPECT_EQ(read_all(file), kSampleBytes);
  EXPECT_TRUE(kill_switch_active(paths));
  const auto back = read_kill_switch_state(paths);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->has_value());
  // Two steps to the value: the outer result says whether reading worked, the inner optional
  // whether anything was saved.
  EXPECT_EQ(**back, kSample);
  // Only the file itself is left behind: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths.data_dir()), {}), 1);
}

TEST(KillSwitchStateFile, EmptyListsAreWrittenAsBrackets) {
  EXPECT_EQ(serialize_kill_switch_state({}).value(), "{\n  \"profiles\": [],\n  \"serverAddresses\": []\n}");
}

TEST(KillSwitchStateFile, NoFileMeansNoStateAndCreatesTheFolder) {
  TempPaths paths;
  EXPECT_FALSE(kill_switch_active(paths));
  EXPECT_TRUE(std::filesystem::is_directory(paths.data_dir()));
  // A missing file is a success without a value, so callers can tell "nothing saved" from "saved
  // but unreadable".
  const auto state = read_kill_switch_state(paths);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());
}

TEST(KillSwitchStateFile, DataFolderFailurePassesThrough) {
  TempPaths paths;
  paths.data_dir_failure = "no roaming folder";
  // A plain bool cannot carry the reason, so an unavailable folder reads as not active here, while
  // the three calls below return the folder's message unchanged.
  EXPECT_FALSE(kill_switch_active(paths));
  EXPECT_EQ(read_kill_switch_state(paths).error(), "no roaming folder");
  EXPECT_EQ(write_kill_switch_state(paths, kSample).error(), "no roaming folder");
  EXPECT_EQ(delete_kill_switch_state(paths).error(), "no roaming folder");
}

TEST(KillSwitchStateFile, DeletingEndsTheStateAndAMissingFileIsNoError) {
  TempPaths paths;
  ASSERT_TRUE(write_kill_switch_state(paths, kSample));
  ASSERT_TRUE(delete_kill_switch_state(paths));
  EXPECT_FALSE(kill_switch_active(paths));
  EXPECT_TRUE(delete_kill_switch_state(paths));

  // An entry that cannot go is reported: the kill switch would still count as in force.
  std::filesystem::create_directories(paths.data_dir() + "/killswitch-state.json/inside");
  // A folder with something in it now has the file's name, and removing it as a single entry
  // fails.
  const auto deleted = delete_kill_switch_state(paths);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("Не удалось удалить состояние Kill Switch: ")) << deleted.error();
  EXPECT_TRUE(kill_switch_active(paths));
}

TEST(KillSwitchStateFile, AcceptsArrayFormsExtraKeysAndAnyKeyOrder) {
  // In array form the position gives the meaning: profiles first, then addresses, and within a
  // profile the name, enabled and action. The two forms may be mixed, as the second profile shows,
  // and its unknown key "x" is skipped.
  const auto arrays = parse_kill_switch_state(
      R"([[["Domain","True","NotConfigured"],{"enabled":"False","x":1,"defaultOutboundAction":"Block","name":"Public"}],)"
      R"(["10.0.0.2"]] )"
      "\n");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(*arrays, kSample);
  // Empty texts are valid values; the reader checks that the fields are there and have the right
  // type, not what they say.
  const auto reordered = parse_kill_switch_state(
      R"({"extra":{"a":[1]},"serverAddresses":[],"profiles":[{"name":"","enabled":"","defaultOutboundAction":""}]})");
  ASSERT_TRUE(reordered) << reordered.error();
  EXPECT_EQ(reordered->profiles.size(), 1u);
  EXPECT_TRUE(reordered->profiles[0].name.empty());
}

struct DamageCase {
  const char* what;
  std::string text;
  const char* fault;  // a part of the reader's description
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class KillSwitchStateDamage : public ::testing::TestWithParam<DamageCase> {};

// Writes the damaged text straight to disk, past the writer, then checks that the state counts as
// active, that reading fails with the matching fault, and that the file is left as it was.
TEST_P(KillSwitchStateDamage, ActiveButUnreadable) {
  TempPaths paths;
  ASSERT_TRUE(paths.app_data_dir());
  const std::string file = paths.data_dir() + "/killswitch-state.json";
  write_all(file, GetParam().text);
  EXPECT_TRUE(kill_switch_active(paths));
  const auto state = read_kill_switch_state(paths);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("Состояние Kill Switch повреждено: ")) << state.error();
  EXPECT_NE(state.error().find(GetParam().fault), std::string::npos) << state.error();
  EXPECT_EQ(read_all(file), GetParam().text);  // never repaired or removed
}

// The lengths in the messages count the elements found: [[]] holds only the profiles, so its
// length is 1 where two are needed, and a profile with four texts is one too long. The byte-order
// mark stands before otherwise valid bytes, so it alone causes that failure.
INSTANTIATE_TEST_SUITE_P(
    Table, KillSwitchStateDamage,
    ::testing::Values(
        DamageCase{"empty file", "", "unexpected end of input"},
        DamageCase{"byte-order mark", std::string("\xEF\xBB\xBF") + std::string(kSampleBytes), "byte-order mark"},
        DamageCase{"repeated key", R"({"profiles":[],"profiles":[],"serverAddresses":[]})",
                   "duplicate field `profiles`"},
        DamageCase{
            "repeated key in a profile",
            R"({"profiles":[{"name":"a","name":"b","enabled":"","defaultOutboundAction":""}],"serverAddresses":[]})",
            "duplicate field `name`"},
        DamageCase{"missing key", R"({"profiles":[]})", "missing field `serverAddresses`"},
        DamageCase{"boolean for a text",
                   R"({"profiles":[{"name":"a","enabled":true,"defaultOutboundAction":""}],"serverAddresses":[]})",
                   "invalid type: boolean `true`, expected a string"},
        DamageCase{"null address", R"({"profiles":[],"serverAddresses":[null]})", "invalid type: null"},
        DamageCase{"object for the list", R"({"profiles":{},"serverAddresses":[]})", "expected a sequence"},
        DamageCase{"array form too short", R"([[]])", "invalid length 1"},
        DamageCase{"profile array too long", R"([[["a","b","c","d"]],[]])", "invalid length 4"},
        DamageCase{"trailing text", R"({"profiles":[],"serverAddresses":[]} x)", "parse error"}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(KillSwitchStateFile, FolderInPlaceOfTheFileIsActiveButUnreadable) {
  TempPaths paths;
  ASSERT_TRUE(paths.app_data_dir());
  std::filesystem::create_directory(paths.data_dir() + "/killswitch-state.json");
  EXPECT_TRUE(kill_switch_active(paths));
  const auto state = read_kill_switch_state(paths);
  // The message differs from the one for damage: here no text was obtained, so there was nothing
  // to parse. Writing fails as well, since a file cannot replace the folder.
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("Не удалось прочитать состояние Kill Switch: ")) << state.error();
  EXPECT_TRUE(
      write_kill_switch_state(paths, kSample).error().starts_with("Не удалось сохранить состояние Kill Switch: "));
}

TEST(KillSwitchStateFile, InvalidUtf8IsUnreadableNotDamaged) {
  TempPaths paths;
  ASSERT_TRUE(paths.app_data_dir());
  // The JSON around it is well formed; only the byte 0xFF, which cannot occur in UTF-8, makes the
  // file unreadable, and that is found before any parsing is reported.
  write_all(paths.data_dir() + "/killswitch-state.json", "{\"profiles\":[],\"serverAddresses\":[\"\xFF\"]}");
  EXPECT_TRUE(read_kill_switch_state(paths).error().starts_with("Не удалось прочитать состояние Kill Switch: "));
}

TEST(KillSwitchStateFile, TextThatIsNotUtf8CannotBeSaved) {
  TempPaths paths;
  const auto written = write_kill_switch_state(paths, {{}, {"\xFF"}});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Не удалось сохранить состояние Kill Switch: "));
  // The refused text must leave no file, because even an empty one would make the kill switch
  // count as active.
  EXPECT_FALSE(kill_switch_active(paths));
}

}  // namespace
}  // namespace nerolan
