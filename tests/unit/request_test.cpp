// The request reader shared by the window's bridge and nerolan-cli, and the answer encoding.

#include <gtest/gtest.h>

#include <string>

#include "core/request.h"

namespace nerolan {
namespace {

// `levels` arrays nested in one another: "[[[…]]]".
std::string nested(std::size_t levels, const std::string& inside = "") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

// A request whose "args" value is `args`: the request object is one level more.
std::string request_with_args(const std::string& args) { return R"({"id":7,"cmd":"xray_status","args":)" + args + "}"; }

struct DepthCase {
  const char* what;
  std::string text;
  bool accepted;
};

TEST(RequestReader, RefusesRequestsNestedDeeperThan64Levels) {
  // A scan that took the escaped quote for the end of the text would count the eight opening
  // brackets after it and refuse a request that is exactly at the limit.
  const std::string quote_inside = R"({"a":"]]]}}}\"[[[[{{{{","b":)" + nested(62) + "}";  // 64 with the request
  // The request object is level 1, so nested(63) reaches 64 and nested(64) reaches 65. In the
  // mixed case the request, the object "a", the array and the object "b" make 4, and nested(60)
  // brings it to 64; one more array makes 65. The siblings open 124 inner levels in total but are
  // never deeper than 1 + 1 + 62 = 64.
  const DepthCase cases[] = {
      {"64 levels", request_with_args(nested(63)), true},
      {"65 levels", request_with_args(nested(64)), false},
      {"objects and arrays mixed, 64", request_with_args(R"({"a":[{"b":)" + nested(60) + "}]}"), true},
      {"objects and arrays mixed, 65", request_with_args(R"({"a":[{"b":[)" + nested(60) + "]}]}"), false},
      {"brackets and an escaped quote inside texts", request_with_args(quote_inside), true},
      {"many brackets inside one text", request_with_args("\"" + nested(5000) + "\""), true},
      {"a backslash ending a text", request_with_args(R"(["\\", )" + nested(62) + "]"), true},
      {"deep in the id", R"({"cmd":"xray_status","id":)" + nested(64) + "}", false},
      {"siblings never add up", request_with_args("[" + nested(62) + "," + nested(62) + "]"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_request(c.text);
    if (c.accepted) {
      ASSERT_TRUE(read) << read.error().error;
      EXPECT_EQ(read->name, "xray_status");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().error, "the request is nested deeper than 64 levels");
    }
  }
}

TEST(RequestReader, SeventyThousandLevelsAreRefusedWithoutBuildingThem) {
  // About 140 to 350 KB of brackets: read by recursion, this overflows the stack.
  std::string objects;
  for (int i = 0; i < 70'000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(70'000, '}');
  // Arrays and objects are both tried, since each kind of nesting must be caught before it is
  // built.
  for (const std::string& args : {nested(70'000), objects}) {
    const auto read = read_request(request_with_args(args));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().error, "the request is nested deeper than 64 levels");
    EXPECT_EQ(read.error().id, Json(7));  // a plain id is still answered
  }
  // Cut short, it is not JSON, but still too deep to read.
  const auto cut = read_request(R"({"id":7,"cmd":"xray_status","args":)" + std::string(70'000, '['));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().error, "the request is nested deeper than 64 levels");
  // The id 7 stands before the cut, yet none comes back: an id is returned only when the whole
  // text is valid JSON.
  EXPECT_EQ(cut.error().id, std::nullopt);
}

struct IdCase {
  const char* what;
  std::string text;
  // Empty when the refusal must carry no id.
  std::optional<Json> id;
};

TEST(RequestReader, ARefusedRequestKeepsItsIdWhenOneCanBeRead) {
  // A request that is too deep gives back only a plain id of its outer object: the id [1] is
  // dropped, so is the 5 inside the args, and of two ids the last one wins. The scan must go on
  // past the deep part to find an id written after it. A shallow request refused for its cmd keeps
  // even an object as its id.
  const IdCase cases[] = {
      {"text id, deep args", R"({"id":"a-1","cmd":"x","args":)" + nested(70) + "}", Json("a-1")},
      {"id after the deep args", R"({"cmd":"x","args":)" + nested(70) + R"(,"id":3})", Json(3)},
      {"the last of two ids", R"({"id":1,"id":2,"args":)" + nested(70) + "}", Json(2)},
      {"a nested id", R"({"id":[1],"args":)" + nested(70) + "}", std::nullopt},
      {"an id inside the args", R"({"args":[{"id":5},)" + nested(70) + "]}", std::nullopt},
      {"no cmd", R"({"id":4})", Json(4)},
      {"cmd not a text", R"({"id":{"n":4},"cmd":1})", Json{{"n", 4}}},
      {"not JSON", R"({"id":4,"cmd":)", std::nullopt},
      {"trailing text", R"({"id":4,"cmd":"x"} x)", std::nullopt},
      {"not an object", R"([{"id":4}])", std::nullopt},
      {"deep array at the top", nested(70), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_request(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().id, c.id);
  }
}

TEST(RequestReader, ReadsNameArgumentsAndId) {
  const auto full = read_request(R"({"id":{"n":[1,2]},"cmd":"ping_server","args":{"address":"a","port":1}})");
  ASSERT_TRUE(full);
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(full->id, (Json{{"n", {1, 2}}}));
  EXPECT_EQ(full->name, "ping_server");
  EXPECT_EQ(full->args, (Json{{"address", "a"}, {"port", 1}}));

  const auto bare = read_request(R"(  {"cmd":"xray_status"} )");
  ASSERT_TRUE(bare);
  // A missing id stays absent, while missing args become an empty object, so a command can look up
  // its arguments without checking for null first.
  EXPECT_EQ(bare->id, std::nullopt);
  EXPECT_EQ(bare->args, Json::object());

  for (const char* text : {"", "not json", "[]", "{}", R"({"cmd":1})", R"({"args":{}})", "\"cmd\""}) {
    const auto read = read_request(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().error, "a request is a JSON object with a \"cmd\" text") << text;
  }
}

TEST(RequestReader, OneShotArgumentsMayBeNested63Levels) {
  // The limit here is 63 because the same arguments inside a request object would reach level 64.
  // A refusal turns into a default Json through value_or and so shows up as a mismatch.
  EXPECT_EQ(read_arguments(nested(63)).value_or(Json()), Json::parse(nested(63)));
  EXPECT_EQ(read_arguments(nested(64)), fail(std::string("the request is nested deeper than 64 levels")));
  EXPECT_EQ(read_arguments(nested(70'000)), fail(std::string("the request is nested deeper than 64 levels")));
  EXPECT_EQ(read_arguments("{not json"), fail(std::string("the arguments are not valid JSON")));
  EXPECT_EQ(read_arguments(R"({"a":"[[["})").value_or(Json()), (Json{{"a", "[[["}}));
}

TEST(RequestReader, ShapeCountsOnlyBracketsOutsideTexts) {
  EXPECT_EQ(json_shape("1").depth, 0u);
  // The outer array is level 1, and both the object and the empty array in it are level 2. The
  // brackets in the text, which go on after an escaped quote, add nothing.
  EXPECT_EQ(json_shape(R"([{"a":"[{\"[{"},[]])").depth, 2u);
  EXPECT_TRUE(json_shape(R"([{"a":"[{\"[{"},[]])").valid);
  EXPECT_FALSE(json_shape("[[1]").valid);
}

TEST(Answers, CarryTheIdFirstThenOkAndValueOrError) {
  EXPECT_EQ(answer_text(Value(false)), R"({"ok":true,"value":false})");
  // A null value is still written out, whereas an id that was not given leaves its key out, as in
  // the answer above.
  EXPECT_EQ(answer_text(Value(nullptr), Json("a")), R"({"id":"a","ok":true,"value":null})");
  EXPECT_EQ(answer_text(fail(std::string("bad")), Json(3)), R"({"id":3,"ok":false,"error":"bad"})");
  // The byte 0xFF can't occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so the
  // answer can still be encoded.
  EXPECT_EQ(answer_text(Value(std::string("ok\xff"))), "{\"ok\":true,\"value\":\"ok\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace nerolan
