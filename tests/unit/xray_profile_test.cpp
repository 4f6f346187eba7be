/*
 * Pins down how read_xray_profile turns JSON into an XrayProfile, and the exact text of its
 * errors. Most cases start from one complete profile, kept as an object, as an array and as the
 * expected struct, then change parts of it and compare the result. The object form is read by key
 * and the array form by position, so each has its own table of errors. The closing tests cover the
 * key matcher and the check for reality security.
 */
#include <gtest/gtest.h>

#include "core/xray_profile.h"

namespace nerolan {
namespace {

// A complete profile in object form; each case edits it.
Json full_object() {
  // Every value here differs from the others, so a reader that swapped two fields would fail the
  // comparison with full_profile(), which must be kept in step.
  return Json::parse(R"({
    "name": "Франкфурт #1", "address": "de.example.net", "port": 443,
    "id": "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", "network": "ws", "security": "reality",
    "serverName": "sni.example.net", "publicKey": "pk", "shortId": "ab12",
    "fingerprint": "chrome", "flow": "xtls-rprx-vision", "host": "cdn.example.net",
    "path": "/ws", "serviceName": "svc", "alpn": ["h2", "http/1.1"]
  })");
}

XrayProfile full_profile() {
  return XrayProfile{
      .name = "Франкфурт #1",
      .address = "de.example.net",
      .port = 443,
      .id = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0",
      .network = "ws",
      .security = "reality",
      .serverName = "sni.example.net",
      .publicKey = "pk",
      .shortId = "ab12",
      .fingerprint = "chrome",
      .flow = "xtls-rprx-vision",
      .host = "cdn.example.net",
      .path = "/ws",
      .serviceName = "svc",
      .alpn = {"h2", "http/1.1"},
  };
}

// The same profile as a 15-element array in field order.
Json full_array() {
  const Json o = full_object();
  Json a = Json::array();
  // The position in this list is the array index: port is 2 and alpn is 14, and ArrayFormErrors
  // overwrites elements by those numbers.
  for (const char* key : {"name", "address", "port", "id", "network", "security", "serverName", "publicKey",
                          "shortId", "fingerprint", "flow", "host", "path", "serviceName", "alpn"})
    a.push_back(o.at(key));
  return a;
}

TEST(XrayProfileReader, ReadsEveryFieldOfBothForms) {
  auto from_object = read_xray_profile(full_object());
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_object, full_profile());

  auto from_array = read_xray_profile(full_array());
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, full_profile());
}

TEST(XrayProfileReader, KeepsValuesExactlyAsSent) {
  Json o = full_object();
  for (const char* key : {"name", "address", "id", "network", "security", "serverName", "publicKey", "shortId",
                          "fingerprint", "flow", "host", "path", "serviceName"})
    o[key] = "";
  o["port"] = 0;
  o["alpn"] = Json::array();
  auto empty = read_xray_profile(o);
  ASSERT_TRUE(empty) << empty.error();
  // This also pins the defaults of XrayProfile: empty strings, port 0 and an empty alpn list. A
  // present but empty value is therefore no error, unlike a missing key.
  EXPECT_EQ(*empty, XrayProfile{});

  o["security"] = " REALITY\t";
  o["alpn"] = {"h2", "", "h2"};
  o["port"] = 65535;
  auto kept = read_xray_profile(o);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->security, " REALITY\t");
  EXPECT_EQ(kept->alpn, (std::vector<std::string>{"h2", "", "h2"}));
  EXPECT_EQ(kept->port, 65535);
}

TEST(XrayProfileReader, IgnoresUnknownKeysWhateverTheirValue) {
  Json o = full_object();
  // None of these values would fit a string field, so the test fails if the reader checks the
  // value of a key it does not know.
  o["uuid"] = 5;
  o["sni"] = Json::array({1});
  o["extra"] = nullptr;
  o["Name"] = nullptr;  // keys match case-sensitively
  auto read = read_xray_profile(o);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, full_profile());
}

struct ObjectCase {
  const char* what;
  Json edits;                       // merged into the full object
  std::vector<std::string> remove;  // keys taken out afterwards
  std::string error;
};

TEST(XrayProfileReader, ObjectFormErrors) {
  // Where a case holds two errors, the expected text shows which is met first. In the last case
  // both keys start with "se" and "c" sorts before "r", so security's boolean is reported and
  // serverName's null is not reached. Missing fields go by field order: with port and name gone,
  // name is reported.
  const ObjectCase cases[] = {
      {"user id under uuid", {{"uuid", "u"}}, {"id"}, "missing field `id`"},
      {"missing fields reported in field order", {}, {"port", "name"}, "missing field `name`"},
      {"port 65536", {{"port", 65536}}, {}, "invalid value: integer `65536`, expected u16"},
      {"port -1", {{"port", -1}}, {}, "invalid value: integer `-1`, expected u16"},
      {"port with fraction", {{"port", 443.0}}, {}, "invalid type: floating point `443.0`, expected u16"},
      {"port as text", {{"port", "443"}}, {}, "invalid type: string \"443\", expected u16"},
      {"port null", {{"port", nullptr}}, {}, "invalid type: null, expected u16"},
      {"name null", {{"name", nullptr}}, {}, "invalid type: null, expected a string"},
      {"id a number", {{"id", 7}}, {}, "invalid type: integer `7`, expected a string"},
      {"host an object", {{"host", Json::object()}}, {}, "invalid type: map, expected a string"},
      {"flow true", {{"flow", true}}, {}, "invalid type: boolean `true`, expected a string"},
      {"alpn null", {{"alpn", nullptr}}, {}, "invalid type: null, expected a sequence"},
      {"alpn one text", {{"alpn", "h2"}}, {}, "invalid type: string \"h2\", expected a sequence"},
      {"alpn with a number", {{"alpn", {"h2", 1}}}, {}, "invalid type: integer `1`, expected a string"},
      // A bad value ends the reading before any missing field is looked for.
      {"bad value before missing field", {{"port", "x"}}, {"name"}, "invalid type: string \"x\", expected u16"},
      // Members are visited in ascending byte order of their keys, not in field order.
      {"alpn before name", {{"name", nullptr}, {"alpn", nullptr}}, {}, "invalid type: null, expected a sequence"},
      {"address before port", {{"port", nullptr}, {"address", 1}}, {},
       "invalid type: integer `1`, expected a string"},
      {"security before serverName", {{"serverName", nullptr}, {"security", false}}, {},
       "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    Json o = full_object();
    // Empty braces leave edits null, and update() throws on a value that is not an object.
    if (!c.edits.is_null()) o.update(c.edits);
    for (const auto& key : c.remove) o.erase(key);
    auto read = read_xray_profile(o);
    // A success has no error to compare, so the test stops here; the label tells which case it
    // was.
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

// Shortens the full array from its end or pads it with nulls: array_of(3) holds name, address and
// port, and array_of(16) has a null at index 15.
Json array_of(std::size_t count) {
  Json a = full_array();
  while (a.size() > count) a.erase(a.size() - 1);
  while (a.size() < count) a.push_back(nullptr);
  return a;
}

TEST(XrayProfileReader, ArrayFormErrors) {
  struct Case {
    const char* what;
    Json array;
    std::string error;
  };
  // Two faults at once: text in the port slot and a sixteenth element. The port error is the
  // expected one, so elements have to be checked before surplus length is.
  Json bad_port = array_of(16);
  bad_port[2] = "443";
  // Here address is null and twelve elements are absent; the null is still reported before the
  // length.
  Json short_bad = array_of(3);
  short_bad[1] = nullptr;
  Json bad_alpn = full_array();
  // The list itself is a valid sequence, so the error comes from its second item and asks for a
  // string.
  bad_alpn[14] = {"h2", nullptr};
  const Case cases[] = {
      {"14 elements", array_of(14), "invalid length 14, expected struct XrayProfile with 15 elements"},
      {"empty", Json::array(), "invalid length 0, expected struct XrayProfile with 15 elements"},
      {"16 elements", array_of(16), "invalid length 16, expected fewer elements in array"},
      {"bad element before extra length", bad_port, "invalid type: string \"443\", expected u16"},
      {"bad element before short length", short_bad, "invalid type: null, expected a string"},
      {"bad alpn item", bad_alpn, "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_xray_profile(c.array);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

TEST(XrayProfileReader, OtherKindsExpectTheRecord) {
  // These kinds have neither keys nor positions, so the error names the whole record rather than
  // the type of one field.
  const std::pair<Json, std::string> cases[] = {
      {nullptr, "invalid type: null, expected struct XrayProfile"},
      {"x", "invalid type: string \"x\", expected struct XrayProfile"},
      {5, "invalid type: integer `5`, expected struct XrayProfile"},
      {true, "invalid type: boolean `true`, expected struct XrayProfile"},
  };
  for (const auto& [value, error] : cases) {
    auto read = read_xray_profile(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error(), error);
  }
}

TEST(XrayProfileReader, MatchesKeysExactly) {
  EXPECT_EQ(match_xray_profile_key("serverName"), XrayProfileField::serverName);
  EXPECT_EQ(match_xray_profile_key("alpn"), XrayProfileField::alpn);
  EXPECT_EQ(match_xray_profile_key("servername"), std::nullopt);
  EXPECT_EQ(match_xray_profile_key("id "), std::nullopt);
  EXPECT_EQ(expecting_xray_profile(), "struct XrayProfile");
}

TEST(RealitySecurity, FoldsOnlyAsciiCaseAndNeverTrims) {
  // The last entry has the right length of seven bytes and differs only in its final one, C3,
  // which lies outside ASCII and must not be folded into a letter.
  const std::pair<const char*, bool> cases[] = {
      {"reality", true},   {"REALITY", true},   {"Reality", true},  {"rEaLiTy", true},
      {" reality", false}, {"reality ", false}, {"realit", false},  {"realityx", false},
      {"", false},         {"tls", false},      {"REALIT\xC3", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_reality_security(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace nerolan
