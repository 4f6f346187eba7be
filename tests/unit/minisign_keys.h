#pragma once
// Key pairs and signatures made by Debian's minisign command for the updater tests, and the
// legacy ("Ed") form made with libsodium directly.

#include <sodium.h>

#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan::testing {

inline std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// One minisign key pair in a folder of its own.
class MinisignKey {
 public:
  MinisignKey() { run({"-G", "-W", "-p", dir_.file("key.pub"), "-s", dir_.file("key.sec")}); }

  // The public key file, and its Base64 text as the configuration carries it.
  std::string public_file() const { return dir_.read("key.pub"); }
  std::string public_base64() const { return base64(public_file()); }

  // The signature file minisign writes for `file` (prehashed, or legacy with `legacy`).
  std::string sign(const std::string& file, const std::string& trusted_comment, bool legacy = false) const {
    const std::string out = dir_.file("last.minisig");
    std::vector<std::string> args = {"-S", "-s", dir_.file("key.sec"), "-m", file, "-x", out, "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run(args);
    return dir_.read("last.minisig");
  }

 private:
  static void run(const std::vector<std::string>& args) {
    posix::ProcessRunnerImpl runner;
    auto output = runner.run(ProcessRequest{"minisign", args, false});
    if (!output || output->exit_code != 0)
      throw std::runtime_error("minisign failed: " + (output ? output->err : output.error()));
  }

  TempDir dir_;
};

// A legacy ("Ed": the file itself is signed) key and signature made with libsodium.
struct SodiumLegacyKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  SodiumLegacyKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(pk, sk);
  }

  std::string public_file() const {
    std::string line = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                       std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return "untrusted comment: legacy test key\n" + base64(line) + "\n";
  }

  std::string sign(const std::string& message, const std::string& trusted_comment) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    const std::string sig(reinterpret_cast<const char*>(signature), sizeof signature);
    const std::string covered = sig + trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), sk);
    return "untrusted comment: legacy test signature\n" + base64("Ed" + std::string(reinterpret_cast<const char*>(id), 8) + sig) +
           "\ntrusted comment: " + trusted_comment + "\n" +
           base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
};

}  // namespace nerolan::testing
