#pragma once
// Channel messages on their way to the page, gathered so that a burst of them (a probing
// round's figures, many servers at once) crosses to the page as one delivery instead of one
// each. Any thread may add; the shell's main thread takes them all at once, in the order
// added. `add` answers true when the queue was empty, i.e. when the caller must arrange one
// delivery on the main thread; it must do so before any answer that it queues after these
// messages, so that every message still reaches the page before its command's answer.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace nerolan::shell {

class ChannelQueue {
 public:
  // Adds the envelope {"channel": CHANNEL, "message": MESSAGE}.
  bool add(std::int64_t channel, const Value& message);
  // Every envelope added since the last take, as a JSON array text (ASCII only when
  // `ascii`, so that it is also a valid script literal); empty when there is none.
  std::string take(bool ascii);

 private:
  std::mutex mutex_;
  std::vector<Value> envelopes_;
};

}  // namespace nerolan::shell
