#pragma once
// Fakes of the platform interfaces used by the subscription, probe and autostart tests.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "platform/posix/posix_platform.h"
#include "sys_support.h"

namespace nerolan::systest {

// Answers every GET with one programmed result and remembers the requests.
class FakeHttp final : public HttpClient {
 public:
  std::expected<HttpResponse, HttpError> answer = HttpResponse{200, "", std::string()};
  std::vector<HttpRequest> requests;

  std::expected<HttpResponse, HttpError> get(const HttpRequest& request) override {
    requests.push_back(request);
    return answer;
  }
  std::optional<std::string> decode(std::string_view, std::string_view) override { return std::nullopt; }
};

// A clock that only moves when told to.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return time; }
  void advance(std::chrono::nanoseconds step) { time += step; }
  std::chrono::steady_clock::time_point time{};
};

// Answers every name with the programmed address texts and remembers "host:port" of each call.
class FakeResolver final : public Resolver {
 public:
  Result<std::vector<std::string>> answer = std::vector<std::string>{};
  std::vector<std::string> asked;

  Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) override {
    asked.push_back(host + ":" + std::to_string(port));
    if (!answer) return fail(answer.error());
    std::vector<IpAddress> ips;
    for (const auto& text : *answer) ips.push_back(*parse_ip(text));
    return ips;
  }
};

// Each address takes its programmed time on the fake clock; addresses without one fail.
class FakeConnector final : public TcpConnector {
 public:
  explicit FakeConnector(FakeClock& clock) : clock_(clock) {}
  std::map<std::string, std::chrono::nanoseconds> connect_time;
  std::vector<std::string> tried;
  std::vector<std::chrono::nanoseconds> limits;  // the time-out of each connect

  Status connect_and_close(const SocketAddress& address, std::chrono::nanoseconds limit) override {
    tried.push_back(format_ip(address.ip));
    limits.push_back(limit);
    const auto it = connect_time.find(tried.back());
    if (it == connect_time.end()) return fail("Connection refused");
    clock_.advance(it->second);
    return {};
  }

 private:
  FakeClock& clock_;
};

// Records every run and answers through a programmable function.
class FakeRunner final : public ProcessRunner {
 public:
  std::function<Result<ProcessOutput>(const ProcessRequest&)> respond = [](const ProcessRequest&) {
    return Result<ProcessOutput>(ProcessOutput{});
  };
  std::vector<ProcessRequest> runs;

  Result<ProcessOutput> run(const ProcessRequest& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runs.push_back(request);
    }
    return respond(request);
  }

 private:
  std::mutex mutex_;
};

// The application data folder is a temporary folder; files are written by the real writer.
class TempPaths final : public Paths {
 public:
  explicit TempPaths(std::string data_dir, std::string program = "/opt/Nerolan App/nerolan")
      : data_dir_(std::move(data_dir)), program_(std::move(program)) {}
  Result<std::string> app_data_dir() override { return data_dir_; }
  Result<std::string> resource_dir() override { return data_dir_; }
  Result<std::string> program_path() override { return program_; }
  char separator() const override { return '/'; }
  Status write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) override {
    return real_.write_file_atomic(path, bytes, owner_only);
  }

 private:
  posix::PathsImpl real_;
  std::string data_dir_;
  Result<std::string> program_;
};

}  // namespace nerolan::systest
