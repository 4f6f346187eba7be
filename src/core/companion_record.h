#pragma once
// "xray-companion.json": the Xray process this program started last, recorded so that a later
// run can end it. Quitting leaves Xray running; without the record, a restarted program could
// neither stop it nor connect while it holds the TUN interface. The record names the process
// by its id and by what tells it apart from any later process with that id, so a process that
// is not our companion is never touched.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr std::string_view kCompanionRecordFile = "xray-companion.json";

// The file's text: {"pid": …, "start": "…"}, two-space indented; and its strict reading.
std::string companion_record_text(const CompanionIdentity& identity);
Result<CompanionIdentity> parse_companion_record(std::string_view text);

// Writes the record, owner-only, replacing any earlier one.
Status record_companion(Paths& paths, const CompanionIdentity& identity);

// The recorded companion; none when there is no record. An unreadable or damaged record
// fails with the reason.
Result<std::optional<CompanionIdentity>> read_companion_record(Paths& paths);

// Deletes the record (a missing one is fine).
void forget_companion(Paths& paths);

// Ends the recorded companion if it still is that very process, then deletes the record.
// Answers whether a process was ended. A damaged record is deleted and ends nothing; a failure
// to end the process keeps the record and answers the launcher's text.
Result<bool> end_recorded_companion(Platform& platform);

}  // namespace nerolan
