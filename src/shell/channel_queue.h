#pragma once
// Channel messages on their way to the page, gathered so that a burst of them (a probing
// round's figures, many servers at once) crosses to the page as one delivery instead of one
// each. Any thread may add; a delivery takes them all at once, in the order added. `add`
// answers true when the queue was empty, i.e. when the caller must arrange one delivery; an
// answer to the page must not overtake the messages sent before it (the shells deliver what is
// queued ahead of each answer, see PluginHost::flush_channels).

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
