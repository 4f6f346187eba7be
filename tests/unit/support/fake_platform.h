#pragma once
// In-memory stand-ins for the platform interfaces, for tests of the core.

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/platform.h"

namespace nerolan::testing {

// Records every request and answers from a queue (exit 0 with no output when it runs dry).
class FakeProcessRunner : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const ProcessRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests.push_back(request);
    if (answers.empty()) return ProcessOutput{};
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<Result<ProcessOutput>> answers;
  std::vector<ProcessRequest> requests;

 private:
  std::mutex mutex_;
};

class FakeCompanionLauncher : public CompanionLauncher {
 public:
  Result<std::unique_ptr<CompanionChild>> spawn(const std::string& name, const std::vector<std::string>&) override {
    return fail("no companion in this test: " + name);
  }
};

// Paths inside one folder; the separator can be set to show the Windows form of paths.
class FakePaths : public Paths {
 public:
  explicit FakePaths(std::string data_dir, char separator = '/')
      : data_dir_(std::move(data_dir)), separator_(separator) {}
  Result<std::string> app_data_dir() override {
    if (data_dir_error) return fail(*data_dir_error);
    return data_dir_;
  }
  Result<std::string> resource_dir() override { return data_dir_; }
  Result<std::string> program_path() override { return data_dir_ + separator_ + "nerolan"; }
  char separator() const override { return separator_; }
  Status write_file_atomic(const std::string& path, std::string_view bytes, bool) override {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail("cannot write " + path);
    return {};
  }
  std::optional<std::string> data_dir_error;

 private:
  std::string data_dir_;
  char separator_;
};

// A clock that moves only when the sleeper sleeps.
class FakeClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

class FakeSleeper : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    clock_.advance(d);
  }
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  FakeClock& clock_;
};

// One of each fake, bundled as a Platform.
struct FakePlatform {
  explicit FakePlatform(std::string data_dir = "/nonexistent/nerolan-data", char separator = '/')
      : paths(std::move(data_dir), separator) {}
  Platform platform() { return Platform{processes, companions, paths, clock, sleeper}; }

  FakeProcessRunner processes;
  FakeCompanionLauncher companions;
  FakePaths paths;
  FakeClock clock;
  FakeSleeper sleeper{clock};
};

}  // namespace nerolan::testing
