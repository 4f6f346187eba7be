#pragma once
// A loopback HTTPS server for the HTTP tests (tests/support/https_server.py), with a test CA
// and a server certificate for 127.0.0.1 made by the openssl command when the server starts.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "unit/fakes/temp_dir.h"

namespace nerolan::testing {

class LoopbackHttps {
 public:
  // Aborts the test binary when the server cannot start. With `folder`, the server also serves
  // that folder's files (/files/NAME and the other folder routes of https_server.py).
  explicit LoopbackHttps(const std::optional<std::string>& folder = std::nullopt);
  ~LoopbackHttps();
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  std::string url(const std::string& path) const;   // "https://127.0.0.1:PORT" + path
  std::string host() const;                         // "127.0.0.1:PORT"
  std::string plain_url(const std::string& path) const;  // the same routes over plain HTTP
  const std::string& ca_file() const { return ca_file_; }              // signed the server
  const std::string& other_ca_file() const { return other_ca_file_; }  // never signed anything

 private:
  TempDir dir_;
  std::string ca_file_;
  std::string other_ca_file_;
  pid_t pid_ = -1;
  int port_ = 0;
  int plain_port_ = 0;
};

// Removes every proxy variable for the lifetime of a test, so requests go straight to loopback.
class NoProxyEnv {
 public:
  NoProxyEnv();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace nerolan::testing
