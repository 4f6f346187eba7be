#pragma once
// JSON for every layer: the two value types, and how a value is named in reader messages
// ("invalid type: string \"x\", expected u16").

#include <string>

#include <nlohmann/json.hpp>

namespace nerolan {

using Json = nlohmann::json;

// JSON whose objects keep their keys in the order they were written (`receivedBytes`,
// `sentBytes`, `adapter`), where `Json` sorts them: command answers, answer lines and the
// state files we write. The only ordered type; nothing else names nlohmann::ordered_json.
using Value = nlohmann::ordered_json;

std::string describe_json_value(const Json& value);

// The JSON reader's description of a fault, without the library's "[json.exception.…] " tag.
std::string reader_message(const Json::exception& error);

std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace nerolan
