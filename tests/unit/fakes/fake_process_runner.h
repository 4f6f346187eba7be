#pragma once
// A process runner that records every PowerShell script and answers from a list of rules:
// the first rule whose text occurs in the script gives the exit code (and output); a script
// no rule matches ends with 0 and prints nothing.

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace nerolan::testing {

class FakeProcessRunner final : public ProcessRunner {
 public:
  struct Rule {
    std::string contains;
    int exit_code = 0;
    std::string out;
    int times = -1;  // how often the rule answers before it is used up; -1 for always
  };

  std::vector<std::string> scripts;  // the script of each run, in order
  std::vector<Rule> rules;
  std::function<void(const std::string&)> on_run;  // runs before the answer, e.g. to check state

  void fail_when(std::string contains, int exit_code = 1, int times = -1) {
    rules.push_back(Rule{std::move(contains), exit_code, "", times});
  }

  Result<ProcessOutput> run(const ProcessRequest& request) override {
    const std::string script = request.args.empty() ? "" : request.args.back();
    scripts.push_back(script);
    if (on_run) on_run(script);
    for (auto& rule : rules) {
      if (rule.times == 0 || script.find(rule.contains) == std::string::npos) continue;
      if (rule.times > 0) --rule.times;
      return ProcessOutput{rule.exit_code, rule.out, ""};
    }
    return ProcessOutput{0, "", ""};
  }
};

}  // namespace nerolan::testing
