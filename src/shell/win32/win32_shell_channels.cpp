// Channel messages from the shell to the page (frontend/src/lib/native.js says how the page
// takes them).

#include "shell/win32/win32_shell.h"

namespace nerolan::shell::win32 {

// Messages are gathered for up to a frame on a window timer (a timer belongs to the window's
// thread, hence the posted message that starts it) and go to the page as one web message, the
// array of their envelopes: a probing round's figures cost one a frame, not one each. An
// answer takes the messages before it along first (flush_channels, called by the bridge);
// posted messages run before a timer's, so the messages keep their order.
void Win32Shell::send_to_channel(std::int64_t channel, const Value& message) {
  if (!channel_queue_.add(channel, message)) return;
  if (message_window_ == nullptr || !::PostMessageW(message_window_, kChannelMessage, 0, 0))
    (void)channel_queue_.take(false);  // no window to deliver to: dropped, as the page would
}

void Win32Shell::flush_channels() {
  std::string envelopes = channel_queue_.take(false);
  if (!envelopes.empty()) post_to_page(std::move(envelopes));
}

}  // namespace nerolan::shell::win32
