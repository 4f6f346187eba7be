/*
 * Gathers messages from several threads and hands them over as one JSON text. The lock covers only
 * the push and the swap; envelopes are built and the array is written outside it, so a large
 * delivery does not hold up senders.
 */
#include "shell/channel_queue.h"

#include <utility>

namespace nerolan::shell {

bool ChannelQueue::add(std::int64_t channel, const Value& message) {
  Value envelope{{"channel", channel}, {"message", message}};
  std::lock_guard<std::mutex> lock(mutex_);
  envelopes_.push_back(std::move(envelope));
  return envelopes_.size() == 1;
}

std::string ChannelQueue::take(bool ascii) {
  std::vector<Value> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(envelopes_);
  }
  if (taken.empty()) return {};
  Value array = Value::array();
  for (auto& envelope : taken) array.push_back(std::move(envelope));
  // Invalid UTF-8 in a message is replaced, where the default handler would throw and lose the
  // whole batch.
  return array.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

}  // namespace nerolan::shell
