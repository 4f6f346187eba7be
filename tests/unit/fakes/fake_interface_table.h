#pragma once
// An interface table that answers the rows (or the failure) a test gives it.

#include <functional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/interface_table.h"

namespace nerolan::testing {

inline InterfaceRow make_row(const std::string& alias, const std::string& description, bool up, std::uint64_t in,
                             std::uint64_t out) {
  return InterfaceRow{utf16_from_utf8(alias), utf16_from_utf8(description), up, in, out};
}

class FakeInterfaceTable final : public InterfaceTable {
 public:
  InterfaceTableResult answer = std::vector<InterfaceRow>{};
  int calls = 0;
  // When set, decides each answer from the number of the call (counted from 1).
  std::function<InterfaceTableResult(int call)> answer_for;

  InterfaceTableResult rows() override {
    ++calls;
    return answer_for ? answer_for(calls) : answer;
  }
};

}  // namespace nerolan::testing
