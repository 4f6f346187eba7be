#include "base/bounded_bytes.h"

namespace nerolan {
namespace {

// The smallest step worth an allocation of its own.
constexpr std::size_t kSmallestStep = 16 * 1024;

}  // namespace

bool BoundedBytes::append(std::string_view bytes) {
  if (bytes.size() > limit_ - bytes_.size()) return false;
  const std::size_t needed = bytes_.size() + bytes.size();
  if (needed > bytes_.capacity()) {
    // Each step is at least twice the one before, so the string's own growth rule (which
    // would otherwise round a smaller request up to twice the old size) never applies.
    std::size_t step = limit_;
    while (step / 2 >= needed && step / 2 >= kSmallestStep) step /= 2;
    bytes_.reserve(step);
  }
  bytes_.append(bytes);
  return true;
}

}  // namespace nerolan
