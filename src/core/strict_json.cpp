/*
 * Reads JSON text with one set of seen keys for each object still open, so the same name in a
 * nested object is no repeat. Syntax errors come back as a failed result, not an exception.
 */
#include "core/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace nerolan {

Result<Json> parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("the file starts with a byte-order mark");

  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  const Json::parser_callback_t track_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            repeated.empty())
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // True keeps what was just parsed; false would drop it from the result.
    return true;
  };

  Json value = Json::parse(text.begin(), text.end(), track_keys, /*allow_exceptions=*/false);
  // The callback drops nothing, so a discarded value here means a syntax error.
  if (value.is_discarded()) return fail("the file is not valid JSON");
  if (!repeated.empty()) return fail("duplicate field `" + repeated + "`");
  return value;
}

}  // namespace nerolan
