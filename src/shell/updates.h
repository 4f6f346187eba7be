#pragma once
// The updater as the plug-in operations reach it (its implementation is shell/updater/updater.h).
// Every operation answers through its reply exactly once, from another thread: the work (HTTPS,
// disk, signature check) never runs on the thread that asked.

#include <cstdint>
#include <functional>

#include "base/json.h"
#include "core/dispatcher.h"

namespace nerolan::shell {

// Receives the progress events of one download, in order:
//   {"event": "Started", "data": {"contentLength": N or null}}
//   {"event": "Progress", "data": {"chunkLength": N}}   (any number; their sum is the body's size)
//   {"event": "Finished"}                               (downloaded and verified)
// Called on the updater's own thread.
using UpdateEventSink = std::function<void(const Value& event)>;

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // null when the running version is current, else the update record
  // {"rid", "version", "currentVersion", "body", "date"}; rid names the pending update.
  virtual void check(Reply reply) = 0;
  // Downloads the update's package and verifies its signature; answers null.
  virtual void download(std::int64_t rid, UpdateEventSink on_event, Reply reply) = 0;
  // Starts the installer of a downloaded update, then ends the program with 0.
  virtual void install(std::int64_t rid, Reply reply) = 0;
  virtual void download_and_install(std::int64_t rid, UpdateEventSink on_event, Reply reply) = 0;
  // Forgets a pending update and deletes its package; answers null.
  virtual void release(std::int64_t rid, Reply reply) = 0;
};

}  // namespace nerolan::shell
