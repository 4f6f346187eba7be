#pragma once
// Every operation that can fail answers its value or one error text.

#include <expected>
#include <string>
#include <utility>

namespace nerolan {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

// The failure branch of any Result: `return fail("text");`
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace nerolan
