#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519, BLAKE2b-512).
//
// A public key file: an "untrusted comment: " line, then the Base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature file: an "untrusted comment: " line; the Base64 of
// the algorithm ("ED": the signature covers the BLAKE2b-512 hash of the file; "Ed", legacy: the
// file itself), the key id and the 64-byte signature; a "trusted comment: " line; the Base64
// of the 64-byte global signature, which covers the signature followed by the trusted comment.
// A signature verifies only when the key ids match, the signature covers the file and the
// global signature covers the trusted comment.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan::shell::updater {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The key as configured: the Base64 text of a public key file, the file's own text, or its
// key line alone. Fails with "the update public key is invalid: WHY".
Result<PublicKey> parse_public_key(std::string_view text);

// A signature as the manifest carries it: the Base64 text of a signature file, or the file's
// own text. Fails with "the update signature is invalid: WHY".
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: upper-case hex digits without leading zeros.
std::string key_id_text(const KeyId& id);

// Verifies `message` (the whole package) against the signature and the key. Failures:
//   "the update was signed with another key (key id X, expected Y)"
//   "the update package does not match its signature"
//   "the update signature's trusted comment does not match its global signature"
Status verify_message(std::span<const unsigned char> message, const Signature& signature, const PublicKey& key);

// The same for a file, read from disk in pieces (the legacy form reads it whole);
// "the update package cannot be read: WHY" when it cannot be read.
Status verify_file(const std::string& path, const Signature& signature, const PublicKey& key);

}  // namespace nerolan::shell::updater
