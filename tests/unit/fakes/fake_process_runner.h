#pragma once
// A process runner that records every request and answers, in this order: from the queue of
// answers while it lasts; else through `respond` when it is set; else from the first rule whose
// text occurs in the script (exit code and output); else with exit code 0 and no output.

#include <deque>
#include <functional>
#include <mutex>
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

  std::vector<std::string> scripts;  // the script (last argument) of each run, in order
  std::vector<ProcessRequest> requests;
  std::deque<Result<ProcessOutput>> queued;
  std::vector<Rule> rules;
  std::function<void(const std::string&)> on_run;  // runs before the answer, e.g. to check state
  std::function<Result<ProcessOutput>(const ProcessRequest&)> respond;

  void fail_when(std::string contains, int exit_code = 1, int times = -1) {
    rules.push_back(Rule{std::move(contains), exit_code, "", times});
  }

  Result<ProcessOutput> run(const ProcessRequest& request) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string script = request.args.empty() ? "" : request.args.back();
    scripts.push_back(script);
    requests.push_back(request);
    if (on_run) on_run(script);
    if (!queued.empty()) {
      auto answer = std::move(queued.front());
      queued.pop_front();
      return answer;
    }
    if (respond) return respond(request);
    for (auto& rule : rules) {
      if (rule.times == 0 || script.find(rule.contains) == std::string::npos) continue;
      if (rule.times > 0) --rule.times;
      return ProcessOutput{rule.exit_code, rule.out, ""};
    }
    return ProcessOutput{0, "", ""};
  }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace nerolan::testing
