/*
 * Parses a state file's text while a callback notes repeated object keys, which nlohmann's parser
 * would otherwise accept. A repeat is reported only once the whole text has parsed, so a syntax
 * error is reported first.
 */
#include "core/state_file.h"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace nerolan {
namespace {


// Records the first key an object names twice.
class RepeatedKeyWatch {
 public:
  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys_.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case Json::parse_event_t::key:
        // Keys are compared only within the innermost open object: {"a":{"a":1}} passes, while
        // {"a":1,"a":2} records a.
        if (!keys_.empty() && !keys_.back().insert(parsed.get<std::string>()).second && !repeated_)
          repeated_ = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  }
  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  std::vector<std::set<std::string>> keys_;
  std::optional<std::string> repeated_;
};

}  // namespace

Result<Json> parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1 (a byte-order mark)");
  RepeatedKeyWatch watch;
  Json value;
  try {
    // The parser takes its callback by value; std::ref makes it write to this watch, not to a copy
    // whose finding would be lost.
    value = Json::parse(text, std::ref(watch));
  } catch (const Json::exception& error) {
    return fail(reader_message(error));
  }
  if (watch.repeated()) return fail(fmt::format("duplicate field `{}`", *watch.repeated()));
  return value;
}

}  // namespace nerolan
