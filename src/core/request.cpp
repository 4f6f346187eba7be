/*
 * Turns request text into a command or a refusal, and results into answer text. Reading takes two
 * passes: ShapeReader first follows the parser's events to measure the nesting and pick up a
 * simple id, and the text is parsed into values only after that walk accepts it. read_arguments
 * keeps the same order through json_shape, with one level less to spend. answer_text writes out
 * what answer_json builds, so both give the same object.
 */
#include "core/request.h"

#include <algorithm>
#include <utility>

namespace nerolan {
namespace {

// Events of the JSON reader, walked without building values: the depth of nesting, and the
// top-level "id" when it is a single value. The reader keeps its own list of open levels,
// not a call per level, so any depth is walked in constant stack.
class ShapeReader {
 public:
  bool null() { return scalar([] { return Json(nullptr); }); }
  bool boolean(bool value) { return scalar([value] { return Json(value); }); }
  bool number_integer(Json::number_integer_t value) { return scalar([value] { return Json(value); }); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar([value] { return Json(value); }); }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return scalar([value] { return Json(value); });
  }
  bool string(Json::string_t& value) { return scalar([&value] { return Json(std::move(value)); }); }
  bool binary(Json::binary_t&) { return scalar([] { return Json(); }); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    // Every key sets the flag afresh, and only at level 1: in {"args":{"id":5}} the inner key is
    // met at level 2 and leaves it false.
    at_id_ = depth_ == 1 && name == "id";
    return true;
  }
  // False stops the parser and makes sax_parse return false; the depth reached before the error
  // can still be read.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  std::size_t max_depth() const { return max_depth_; }
  bool top_is_object() const { return top_is_object_; }
  // The last top-level "id" when it was a single value.
  std::optional<Json>& id() { return id_; }

 private:
  // Runs make only when the value belongs to a top-level id; other values pass by without a Json
  // being built for them.
  template <typename Make>
  bool scalar(Make make) {
    if (at_id_ && depth_ == 1) {
      id_ = make();
      at_id_ = false;
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    // A repeated key may follow a simple id: {"id":1,"id":[2]} must end with no id, not with the
    // stale 1.
    if (at_id_ && depth_ == 1) {
      id_.reset();  // a nested id is not read here
      at_id_ = false;
    }
    ++depth_;
    max_depth_ = std::max(max_depth_, depth_);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t max_depth_ = 0;
  bool top_is_object_ = false;
  bool at_id_ = false;
  std::optional<Json> id_;
};

// Walks the whole text; true when it is one JSON value.
bool walk(std::string_view text, ShapeReader& reader) { return Json::sax_parse(text, &reader); }

}  // namespace

JsonShape json_shape(std::string_view text) {
  ShapeReader reader;
  const bool valid = walk(text, reader);
  return JsonShape{valid, reader.max_depth()};
}

std::expected<CommandRequest, RequestRefusal> read_request(std::string_view text) {
  ShapeReader reader;
  const bool valid = walk(text, reader);
  // Depth is judged before validity, so text that breaks off after 65 opening brackets is answered
  // as too deep, and without an id because the walk failed.
  if (reader.max_depth() > kMaxRequestDepth) {
    std::optional<Json> id;
    if (valid && reader.top_is_object()) id = std::move(reader.id());
    return std::unexpected(RequestRefusal{std::move(id), std::string(kRequestTooDeep)});
  }
  if (!valid || !reader.top_is_object()) return std::unexpected(RequestRefusal{std::nullopt, std::string(kNotARequest)});

  // With exceptions turned off a failed parse gives a discarded value, which the object check
  // below turns into a refusal.
  Json request = Json::parse(text, nullptr, false);
  if (!request.is_object()) return std::unexpected(RequestRefusal{std::nullopt, std::string(kNotARequest)});
  std::optional<Json> id;
  if (auto found = request.find("id"); found != request.end()) id = std::move(*found);
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string())
    return std::unexpected(RequestRefusal{std::move(id), std::string(kNotARequest)});
  CommandRequest read{std::move(id), cmd->get<std::string>(), Json::object()};
  // A null "args" is present and stays null; the empty object stands in only for a missing key.
  if (auto args = request.find("args"); args != request.end()) read.args = std::move(*args);
  return read;
}

Result<Json> read_arguments(std::string_view text) {
  const JsonShape shape = json_shape(text);
  if (shape.depth > kMaxRequestDepth - 1) return fail(std::string(kRequestTooDeep));
  if (!shape.valid) return fail(std::string(kArgumentsNotJson));
  Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded()) return fail(std::string(kArgumentsNotJson));
  return args;
}

Value answer_json(const Result<Value>& result, const std::optional<Json>& id) {
  Value answer = Value::object();
  // Tests the optional and not the value inside it, so a request with "id": null gets its null
  // back.
  if (id) answer["id"] = *id;
  answer["ok"] = result.has_value();
  if (result) {
    answer["value"] = *result;
  } else {
    answer["error"] = result.error();
  }
  return answer;
}

std::string answer_text(const Result<Value>& result, const std::optional<Json>& id) {
  return answer_json(result, id).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nerolan
