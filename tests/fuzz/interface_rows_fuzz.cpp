// The rows of the system's interface table, with texts of any UTF-16 units (NUL padding,
// unpaired surrogates, over-long) and any counters, through every question the core asks.
//
// Input, repeated until it runs out (a short last row is padded with zeros):
//   alias length (1 byte, in units), alias units (2 bytes each, little-endian),
//   description length, description units, flags (1 byte; bit 0: up),
//   received bytes, sent bytes (8 bytes each, little-endian).
// A first byte of 0xFF instead makes the table fail with the code of the next byte.

#include <algorithm>

#include "base/text.h"
#include "core/interfaces.h"
#include "fuzz_support.h"

namespace {

using namespace nerolan;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::u16string units(std::size_t count) {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i) {
      const auto low = byte();
      out.push_back(static_cast<char16_t>(low | (byte() << 8)));
    }
    return out;
  }
  std::uint64_t u64() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(byte()) << (8 * i);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class GivenTable final : public InterfaceTable {
 public:
  explicit GivenTable(InterfaceTableResult rows) : rows_(std::move(rows)) {}
  InterfaceTableResult rows() override { return rows_; }

 private:
  InterfaceTableResult rows_;
};

InterfaceTableResult table_from(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  if (size > 0 && data[0] == 0xFF) {
    in.byte();
    const std::uint8_t code = in.byte();
    return std::unexpected(InterfaceTableFailure{code, code == 0});
  }
  std::vector<InterfaceRow> rows;
  while (!in.done()) {
    InterfaceRow row;
    row.alias = in.units(in.byte());
    row.description = in.units(in.byte());
    row.up = (in.byte() & 1) != 0;
    row.in_octets = in.u64();
    row.out_octets = in.u64();
    rows.push_back(std::move(row));
  }
  return rows;
}

bool valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GivenTable table(table_from(data, size));
  (void)interface_exists(table, kTunAlias);
  const auto rows = table.rows();
  if (rows) {
    for (const auto& row : *rows) {
      const std::string alias = interface_text(row.alias);
      fuzz::require(valid_utf8(alias), "a row's alias decodes to valid UTF-8");
      fuzz::require(interface_exists(table, alias), "every row's own alias is found");
      (void)is_loopback_adapter(alias, interface_text(row.description));
    }
  }
  if (auto adapter = get_physical_adapter(table)) {
    fuzz::require(valid_utf8(*adapter), "the physical adapter's name is valid UTF-8");
  }
  if (auto counters = read_network_counters(table)) {
    fuzz::require(valid_utf8(counters->adapter), "the counters' adapter name is valid UTF-8");
    (void)network_counters_json(*counters).dump();
  }
  return 0;
}
