#pragma once
// A change this program makes to Windows, beside its undo: one form for the connection's
// changes (core/routes.h) and the kill switch's (core/kill_switch.h).
//
// `record` writes down, before the change is made, what its undo will need (write ahead), so no
// crash, kill or full disk between the two leaves a change that nothing names. A change without
// a record is one its undo finds by names alone (a group of firewall rules); a change with one
// has an undo that needs the record.

#include <functional>

#include "base/result.h"

namespace nerolan {

struct Change {
  std::function<Status()> record;  // empty: nothing to write down
  std::function<Status()> make;
  std::function<Status()> undo;
};

// Records the change, then makes it. When the record cannot be written, nothing is made and
// the record's failure is the answer; otherwise the answer is the make's.
inline Status make_recorded(const Change& change) {
  if (change.record) {
    if (auto recorded = change.record(); !recorded) return recorded;
  }
  return change.make();
}

}  // namespace nerolan
