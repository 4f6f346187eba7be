/*
 * Checks a downloaded archive against an expected hash and extracts one DLL from it in memory.
 * wintun_dll_from_archive compares the SHA-256 before zip_entry parses a single field. zip_entry
 * then works from the back of the archive: the end record leads to the directory, the directory
 * entry to the local header, and that to the data, which is copied or passed to inflate_raw. Each
 * offset and length read from the archive is tested with Reader::fits before it is followed.
 */
#include "cli/setup/wintun_archive.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <sodium.h>
#include <zlib.h>

#include "base/text.h"

namespace nerolan::setup {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

// Little-endian reads that fail past the end instead of reading it.
struct Reader {
  std::string_view bytes;
  // Subtracting instead of adding `at` and `n` keeps the test from wrapping around. With 100
  // bytes, at = 90 and n = 20 fails because only 10 are left.
  bool fits(std::size_t at, std::size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  // Indexes directly, so the caller must have established with `fits` that the bytes exist; the
  // same holds for u32.
  std::uint32_t u16(std::size_t at) const {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  }
  std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
};

// `size` is allocated up front, so the caller must have limited it first. The output buffer has
// exactly that length, which makes data that expands to more fail just as data that expands to
// less does.
Result<std::string> inflate_raw(std::string_view data, std::size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate: zip entries carry no zlib header or checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail("the archive's decompressor could not start");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool whole = status == Z_STREAM_END && stream.total_out == size;
  // Runs before the result is judged, so the decompressor's memory is released on both paths.
  inflateEnd(&stream);
  if (!whole) return fail("the archive's entry does not decompress to its recorded size");
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

Result<std::string> zip_entry(std::string_view archive, std::string_view name, std::size_t limit) {
  const Reader in{archive};
  // The end-of-directory record: the last one in the final 64 KiB + 22 bytes (its comment).
  if (archive.size() < kEndOfDirectorySize) return fail("the file is not a zip archive");
  std::size_t end = archive.size() - kEndOfDirectorySize;
  // The record's comment length is a 16-bit field, so the record starts at most 65535 bytes before
  // the last possible place. For 100000 bytes the search runs from 99978 down to 34443.
  const std::size_t lowest = end > 0xffff ? end - 0xffff : 0;
  while (in.u32(end) != kEndOfDirectory) {
    // Tested before the decrement, so `end` cannot wrap below zero in a short file.
    if (end == lowest) return fail("the file is not a zip archive");
    --end;
  }
  const std::uint32_t entries = in.u16(end + 10);
  std::size_t at = in.u32(end + 16);
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (!in.fits(at, kDirectoryEntrySize) || in.u32(at) != kDirectoryEntry) return fail("the archive's directory is damaged");
    const std::uint32_t method = in.u16(at + 10), crc = in.u32(at + 16);
    const std::size_t packed = in.u32(at + 20), size = in.u32(at + 24);
    const std::size_t name_length = in.u16(at + 28), extra = in.u16(at + 30), comment = in.u16(at + 32);
    const std::size_t local = in.u32(at + 42);
    if (!in.fits(at + kDirectoryEntrySize, name_length + extra + comment)) return fail("the archive's directory is damaged");
    const std::string_view entry_name = archive.substr(at + kDirectoryEntrySize, name_length);
    // Advances before the name is compared, so that `continue` already stands at the next entry.
    at += kDirectoryEntrySize + name_length + extra + comment;
    if (entry_name != name) continue;

    // Must precede inflate_raw, which allocates this recorded size.
    if (size > limit) return fail(fmt::format("{} is larger than {} bytes", name, limit));
    if (!in.fits(local, kLocalHeaderSize) || in.u32(local) != kLocalHeader) return fail("the archive's entry is damaged");
    // The name and extra lengths come from the local header, because its extra field may differ
    // from the directory's. With a 27-byte name and no extra field, the data starts 57 bytes after
    // `local`.
    const std::size_t data = local + kLocalHeaderSize + in.u16(local + 26) + in.u16(local + 28);
    if (!in.fits(data, packed)) return fail("the archive's entry is damaged");
    const std::string_view stored = archive.substr(data, packed);
    Result<std::string> bytes;
    // A stored entry whose two sizes differ matches neither branch and is refused as method 0.
    if (method == 0 && packed == size) bytes = std::string(stored);
    else if (method == 8) bytes = inflate_raw(stored, size);
    else return fail(fmt::format("{} is stored in a way this helper cannot read (method {})", name, method));
    if (!bytes) return bytes;
    // The checksum covers the decompressed bytes, so it also catches damage that still inflates to
    // the right length.
    const uLong actual = crc32(0L, reinterpret_cast<const Bytef*>(bytes->data()), static_cast<uInt>(bytes->size()));
    if (actual != crc) return fail(fmt::format("{} fails its CRC-32 check", name));
    return bytes;
  }
  return fail(fmt::format("the archive holds no {}", name));
}

Result<std::string> wintun_dll_from_archive(std::string_view archive, std::string_view expected_sha256,
                                            std::string_view architecture) {
  // The architecture becomes part of the entry's path below, so only these two spellings get
  // through.
  if (architecture != "amd64" && architecture != "arm64")
    return fail(fmt::format("no Wintun build for the architecture {}", architecture));
  const std::string actual = sha256_hex(archive);
  // Only the expected value needs folding; sha256_hex already writes lower case.
  if (ascii_lower(expected_sha256) != actual)
    return fail(fmt::format("the archive's SHA-256 is {}, not the expected {}", actual, expected_sha256));
  return zip_entry(archive, fmt::format("wintun/bin/{}/wintun.dll", architecture), 4 * 1024 * 1024);
}

}  // namespace nerolan::setup
