#pragma once
// A Windows Firewall that keeps its rules in memory and changes them as the PowerShell scripts
// the kill switch and the connection run would: a runner in front of another runner (a FakeProcessRunner, which
// records the scripts and decides each exit code). It takes the worst case of a failing step:
// a step that adds rules and then fails has added them; a removal that fails has removed
// nothing; a step that cannot start has done nothing.

#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "platform/process.h"

namespace nerolan::testing {

class FakeFirewall final : public ProcessRunner {
 public:
  explicit FakeFirewall(ProcessRunner& inner) : inner_(inner) {}

  std::map<std::string, std::string> rules;  // display name -> group

  // The rules of the connection's leak guards: their group, or their display-name prefix.
  std::map<std::string, std::string> guard_rules() const {
    std::map<std::string, std::string> found;
    for (const auto& [name, group] : rules)
      if (group == "Nerolan Leak Guard" || name.starts_with("Nerolan Guard - ")) found.emplace(name, group);
    return found;
  }

  // The rules of the kill switch: its group, or its display-name prefix.
  std::map<std::string, std::string> kill_switch_rules() const {
    std::map<std::string, std::string> found;
    for (const auto& [name, group] : rules)
      if (group == "Nerolan Kill Switch" || name.starts_with("Nerolan KS - ")) found.emplace(name, group);
    return found;
  }

  Result<ProcessOutput> run(const ProcessRequest& request) override {
    auto answer = inner_.run(request);
    if (!answer) return answer;
    std::lock_guard<std::mutex> lock(mutex_);  // a kill-switch change and a reset may run at once
    const bool ok = answer->exit_code == 0;
    const std::string script = request.args.empty() ? "" : request.args.back();
    // A script that removes a group does that first, then adds what it adds.
    static const std::regex group_removed(
        R"(\$_\.DisplayName -like '((?:[^']|'')*)\*' -or\s*\$_\.Group -eq '((?:[^']|'')*)')");
    if (ok)
      for (std::sregex_iterator it(script.begin(), script.end(), group_removed), end; it != end; ++it)
        std::erase_if(rules, [prefix = unquote((*it)[1]), group = unquote((*it)[2])](const auto& rule) {
          return rule.first.starts_with(prefix) || rule.second == group;
        });
    static const std::regex added(R"(New-NetFirewallRule -DisplayName '((?:[^']|'')*)' -Group '((?:[^']|'')*)')");
    for (std::sregex_iterator it(script.begin(), script.end(), added), end; it != end; ++it)
      rules[unquote((*it)[1])] = unquote((*it)[2]);
    if (!ok) return answer;
    static const std::regex removed(
        R"(Get-NetFirewallRule -DisplayName '((?:[^']|'')*)' -ErrorAction SilentlyContinue \|\s*Remove-NetFirewallRule)");
    for (std::sregex_iterator it(script.begin(), script.end(), removed), end; it != end; ++it)
      rules.erase(unquote((*it)[1]));
    return answer;
  }

 private:
  std::mutex mutex_;
  static std::string unquote(const std::string& quoted) {
    return std::regex_replace(quoted, std::regex("''"), "'");
  }

  ProcessRunner& inner_;
};

}  // namespace nerolan::testing
