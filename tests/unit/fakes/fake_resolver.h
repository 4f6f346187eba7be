#pragma once
// A resolver that answers names from a table and never asks the network.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "platform/resolver.h"

namespace nerolan::testing {

class FakeResolver final : public Resolver {
 public:
  std::map<std::string, Result<std::vector<IpAddress>>> answers;
  std::vector<std::string> asked;  // "host|port" of each call
  std::function<void()> on_resolve;

  // Answers `host` with the given literals.
  void add(const std::string& host, const std::vector<std::string>& literals) {
    std::vector<IpAddress> ips;
    for (const auto& literal : literals) ips.push_back(*parse_ip(literal));
    answers[host] = ips;
  }

  Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);  // several lanes may look up at once
      asked.push_back(host + "|" + std::to_string(port));
    }
    if (on_resolve) on_resolve();
    const auto it = answers.find(host);
    if (it == answers.end()) return fail("Name or service not known");
    return it->second;
  }

 private:
  std::mutex mutex_;
};

}  // namespace nerolan::testing
