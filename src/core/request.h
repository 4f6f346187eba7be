#pragma once
// Command requests as JSON text, and their answers: the one reader and the one encoding
// shared by the window's message bridge and by nerolan-cli (one-shot and --stdin).
//
// A request is a JSON object {"id": ANY (optional), "cmd": TEXT, "args": ANY (optional)}.
// An answer is {"id": …, "ok": true, "value": …} or {"id": …, "ok": false, "error": TEXT};
// "id" is there only when the request's id could be read.
//
// Depth: a request whose arrays and objects are nested deeper than 64 levels (the request
// object itself is level 1, so "args" and "id" may hold 63 more) is refused with
// "the request is nested deeper than 64 levels" before anything builds or copies its
// values: the text is first walked by the JSON reader's event interface, which keeps no
// call stack per level and builds nothing. Only a request within the limit is then read
// into values, so nothing that walks values by recursion (copies, conversions, writing)
// ever meets a deeper one.
//
// The id of a refused request: a request that is valid JSON and an object gives its "id"
// back (the last one, when the key is repeated). When the request is too deep, only an id
// that is a single value (number, text, boolean or null) is given back; a nested id is
// left out. Text that is not JSON, or not an object, is answered without an id.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace nerolan {

inline constexpr std::size_t kMaxRequestDepth = 64;
inline constexpr std::string_view kRequestTooDeep = "the request is nested deeper than 64 levels";
inline constexpr std::string_view kNotARequest = "a request is a JSON object with a \"cmd\" text";
inline constexpr std::string_view kArgumentsNotJson = "the arguments are not valid JSON";

struct CommandRequest {
  std::optional<Json> id;  // present when the request carried an "id"
  std::string name;        // "cmd"
  Json args;               // "args", an empty object when absent
};

struct RequestRefusal {
  std::optional<Json> id;  // see "The id of a refused request" above
  std::string error;       // kRequestTooDeep or kNotARequest
};

std::expected<CommandRequest, RequestRefusal> read_request(std::string_view text);

// The arguments of a one-shot command, given apart from a request. They sit one level
// inside a request, so they may be nested 63 levels: deeper is kRequestTooDeep; text that
// is not JSON is kArgumentsNotJson.
Result<Json> read_arguments(std::string_view text);

// The deepest nesting of arrays and objects in `text` (0 for a single value), and whether
// the whole text is one JSON value. Walks the text without building anything.
struct JsonShape {
  bool valid = false;
  std::size_t depth = 0;
};
JsonShape json_shape(std::string_view text);

// The answer object: "id" first when given, then "ok" and "value" or "error".
Value answer_json(const Result<Value>& result, const std::optional<Json>& id = std::nullopt);

// The answer as one line of compact JSON (no line break; invalid UTF-8 in texts replaced).
std::string answer_text(const Result<Value>& result, const std::optional<Json>& id = std::nullopt);

}  // namespace nerolan
