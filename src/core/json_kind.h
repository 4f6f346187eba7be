#pragma once
// How a JSON value is named in reader messages ("invalid type: string \"x\", expected u16").

#include <string>

#include <nlohmann/json.hpp>

namespace nerolan {

using Json = nlohmann::json;

// A command's answer. Its objects keep their keys in the order they were written
// (`receivedBytes`, `sentBytes`, `adapter`), where `Json` sorts them.
using Value = nlohmann::ordered_json;

std::string describe_json_value(const Json& value);

// The JSON reader's description of a fault, without the library's "[json.exception.…] " tag.
std::string reader_message(const Json::exception& error);

std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace nerolan
