#pragma once
// HTTP and TCP that never leave the process: programmed answers, and connects that take the
// time a test gives each address on the fake clock.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "platform/http.h"
#include "platform/network.h"
#include "unit/fakes/fake_clock.h"

namespace nerolan::testing {

// Answers every GET with one programmed result (by default: no network) and remembers the requests.
class FakeHttp final : public HttpClient {
 public:
  std::expected<HttpResponse, HttpError> answer = std::unexpected(HttpError{HttpStage::Request, "no network in this test"});
  std::vector<HttpRequest> requests;

  std::expected<HttpResponse, HttpError> get(const HttpRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);  // a download and an address lookup may meet here
    requests.push_back(request);
    return answer;
  }
  std::optional<std::string> decode(std::string_view, std::string_view) override { return std::nullopt; }

 private:
  std::mutex mutex_;
};

// Each address takes its programmed time on the fake clock; addresses without one are refused.
// A batch of probes answers at once, each address with its programmed time (none beyond the
// batch's limit), or with the next of the times programmed to come in turn.
class FakeConnector final : public TcpConnector {
 public:
  explicit FakeConnector(FakeClock& clock) : clock_(clock) {}
  std::map<std::string, std::chrono::nanoseconds> connect_time;
  // Per address, the times the next batches take, one each (none: that batch does not connect);
  // connect_time applies once they are used up.
  std::map<std::string, std::deque<std::optional<std::chrono::nanoseconds>>> in_turn;
  std::vector<std::string> tried;
  std::vector<std::chrono::nanoseconds> limits;  // the time-out of each connect
  std::vector<std::string> devices;              // the device of each batch

  void probe(ConnectProbe batch, ConnectProbeDone done) override {
    ConnectTimes times;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      devices.push_back(batch.device);
      for (const auto& address : batch.addresses) {
        tried.push_back(format_ip(address.ip));
        limits.push_back(batch.timeout);
        if (auto turn = in_turn.find(tried.back()); turn != in_turn.end() && !turn->second.empty()) {
          const auto time = turn->second.front();
          turn->second.pop_front();
          times.push_back(time && *time <= batch.timeout ? time : std::nullopt);
          continue;
        }
        const auto it = connect_time.find(tried.back());
        times.push_back(it == connect_time.end() || it->second > batch.timeout
                            ? std::nullopt
                            : std::optional<std::chrono::nanoseconds>(it->second));
      }
    }
    done(std::move(times));
  }

  Status connect_and_close(const SocketAddress& address, std::chrono::nanoseconds limit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tried.push_back(format_ip(address.ip));
    limits.push_back(limit);
    const auto it = connect_time.find(tried.back());
    if (it == connect_time.end()) return fail("Connection refused");
    clock_.advance(it->second);
    return {};
  }

 private:
  FakeClock& clock_;
  std::mutex mutex_;
};

}  // namespace nerolan::testing
