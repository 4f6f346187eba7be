/*
 * Reads minisign public keys and signatures and checks a message or file against them. Both
 * parsers accept the file itself or its Base64 text, and bring it to fixed-size fields that the
 * verify functions compare and check. Verification goes in a fixed order: key id, signature over
 * the package or its hash, then the global signature over the trusted comment; the first failure
 * ends it. The public functions start libsodium through sodium_ready before they use its
 * cryptography.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"

namespace nerolan::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxText = 64 * 1024;  // far above any key or signature file

// sodium_init answers 0 on first success, 1 when already started and -1 on failure. The static
// makes it run once, even with several threads calling, and a failure is remembered for the rest
// of the run.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard Base64, padded; blanks and line ends are skipped only where `ignore_blanks`.
Result<std::vector<unsigned char>> base64_decode(std::string_view text, bool ignore_blanks) {
  // Four characters carry three bytes, and the extra 3 cover a last incomplete group: 56
  // characters get 45 bytes of room for the 42 they decode to.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can report success after stopping at a foreign character, so
  // `end` must also have reached the end of the text.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), ignore_blanks ? " \t\r\n" : nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid Base64");
  bytes.resize(length);
  return bytes;
}

// The views point into `text`, which must outlive them. Carriage returns and trailing empty lines
// are dropped, so "a\r\nb\n\n" gives "a" and "b"; an empty line in the middle stays and counts
// towards the callers' line totals.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A key or signature file given as itself or as its Base64 text.
Result<std::string> file_text(std::string_view text) {
  if (text.size() > kMaxText) return fail("it is too long");
  // The marker may stand anywhere here; the parsers check afterwards that the first line begins
  // with it.
  if (text.find(kUntrusted) != std::string_view::npos) return std::string(text);
  auto decoded = base64_decode(text, true);
  if (!decoded) return fail("it is neither a minisign file nor its Base64 text");
  std::string file(decoded->begin(), decoded->end());
  if (!file.starts_with(kUntrusted)) return fail("it does not begin with an untrusted comment");
  return file;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Result<PublicKey> key_from_line(std::string_view line) {
  auto bytes = base64_decode(trim_blanks(line), false);
  if (!bytes) return fail("its key line is not valid Base64");
  // The layout is 2 algorithm bytes, 8 of key id and 32 of key, 42 in all, which is why the copies
  // below start at offsets 2 and 10.
  if (bytes->size() != 2 + 8 + 32) return fail("its key line has the wrong length");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("it is not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

bool ed25519_verifies(std::span<const unsigned char> message, const std::array<unsigned char, 64>& signature,
                      const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

// What follows the signature check of the package: the key id and the global signature.
Status verify_trusted_comment(const Signature& signature, const PublicKey& key) {
  // The global signature covers the 64 raw signature bytes followed by the comment text, which
  // ties the comment to this one signature.
  std::vector<unsigned char> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(covered, signature.global_signature, key))
    return fail("the update signature's trusted comment does not match its global signature");
  return {};
}

// The id is only a label: a match proves nothing about the package, but a mismatch gives a clearer
// error than a failed signature would.
Status check_key_id(const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.key_id)
    return fail(fmt::format("the update was signed with another key (key id {}, expected {})",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  return {};
}

// The check of what was signed: the package itself, or its BLAKE2b-512 hash when prehashed.
Status verify_signed(std::span<const unsigned char> signed_bytes, const Signature& signature, const PublicKey& key) {
  if (!ed25519_verifies(signed_bytes, signature.signature, key))
    return fail("the update package does not match its signature");
  return verify_trusted_comment(signature, key);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto invalid = [](const std::string& why) { return fail("the update public key is invalid: " + why); };
  if (!sodium_ready()) return invalid("libsodium cannot start");
  const std::string_view trimmed = trim_blanks(text);
  // A key line alone is 56 Base64 characters.
  if (trimmed.size() == 56 && trimmed.find('\n') == std::string_view::npos) {
    // A text of this length is judged as a key line alone; if that fails, it is not retried as a
    // file.
    auto key = key_from_line(trimmed);
    return key ? key : invalid(key.error());
  }
  auto file = file_text(trimmed);
  if (!file) return invalid(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return invalid("it is not a comment line followed by a key line");
  auto key = key_from_line(lines[1]);
  return key ? key : invalid(key.error());
}

Result<Signature> parse_signature(std::string_view text) {
  const auto invalid = [](const std::string& why) { return fail("the update signature is invalid: " + why); };
  if (!sodium_ready()) return invalid("libsodium cannot start");
  auto file = file_text(trim_blanks(text));
  if (!file) return invalid(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return invalid("it is not the four lines of a minisign signature");
  auto bytes = base64_decode(trim_blanks(lines[1]), false);
  if (!bytes || bytes->size() != 2 + 8 + 64) return invalid("its signature line is malformed");
  Signature signature;
  // The case of the second letter decides what was signed: "ED" the hash, "Ed" the package bytes
  // themselves.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') signature.prehashed = true;
  else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') signature.prehashed = false;
  else return invalid("its algorithm is unknown");
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  // The prefix is cut off because the global signature covers just the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim_blanks(lines[3]), false);
  if (!global || global->size() != 64) return invalid("its global signature is malformed");
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::string key_id_text(const KeyId& id) {
  // minisign shows the id as a little-endian 64-bit number in hexadecimal, without leading zeros.
  std::uint64_t number = 0;
  // Going from the last byte to the first makes the last the most significant: an id of 01 02
  // followed by six zero bytes prints as "201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) number = (number << 8) | *it;
  return fmt::format("{:X}", number);
}

Status verify_message(std::span<const unsigned char> message, const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("the update signature cannot be checked: libsodium cannot start");
  if (auto same = check_key_id(signature, key); !same) return same;
  if (!signature.prehashed) return verify_signed(message, signature, key);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
  return verify_signed(hash, signature, key);
}

Status verify_file(const std::string& path, const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("the update signature cannot be checked: libsodium cannot start");
  // Compared before the file is opened, so a wrong key is reported without reading the package.
  if (auto same = check_key_id(signature, key); !same) return same;
  std::ifstream in(file_path(path), std::ios::binary);
  if (!in) return fail("the update package cannot be read: it cannot be opened");
  // Filled only when the signature is not prehashed, since Ed25519 then needs the whole package in
  // memory; a prehashed one is hashed piece by piece through the 64 KiB buffer.
  std::vector<unsigned char> whole;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last short read sets the stream's fail state but gcount still tells what arrived, so those
  // bytes are used before the loop tests again. A file of 100000 bytes comes as 65536 and then
  // 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    if (signature.prehashed) crypto_generichash_update(&state, bytes, got);
    else whole.insert(whole.end(), bytes, bytes + got);
  }
  // Reaching the end sets eof and fail, so only bad() tells a real read error; without this test a
  // partly read package would be reported as not matching its signature.
  if (in.bad()) return fail("the update package cannot be read: a read failed");
  if (!signature.prehashed) return verify_signed(whole, signature, key);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return verify_signed(hash, signature, key);
}

}  // namespace nerolan::shell::updater
