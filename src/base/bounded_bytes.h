#pragma once
// Bytes collected up to a limit, such as a response body read from the network. The
// storage never grows past the limit: it steps through the limit halved again and again
// (limit/2^k, …, limit/4, limit/2, limit), so the last step lands on the limit itself.

#include <cstddef>
#include <string>
#include <string_view>

namespace nerolan {

class BoundedBytes {
 public:
  explicit BoundedBytes(std::size_t limit) : limit_(limit) {}

  // Adds `bytes`; false, adding none of them, when the total would pass the limit.
  bool append(std::string_view bytes);

  std::size_t size() const { return bytes_.size(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  std::size_t limit() const { return limit_; }

  // The bytes collected, leaving this empty.
  std::string take() { return std::move(bytes_); }

 private:
  std::size_t limit_;
  std::string bytes_;
};

}  // namespace nerolan
