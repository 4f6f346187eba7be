/*
 * Converts text between UTF-8 and UTF-16 and lower-cases it, one code point at a time. The
 * functions that take UTF-8 first run it through utf8_lossy and walk the repaired copy, because
 * next_code_point needs valid input. Case mapping is a lookup in kCaseRanges, so a character
 * outside that table keeps its form unless unicode_lower handles it itself. Nothing is shared
 * between calls but constant data.
 */
#include "base/unicode.h"

#include <array>
#include <cstdint>

#include "base/text.h"

namespace nerolan {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte carries the length and the top bits, each following byte six more bits. U+20AC
// takes the three-byte branch and gives E2 82 AC. The value is not checked here, so callers must
// have replaced lone surrogates already.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A range of capitals: either shifted by a fixed offset, or alternating capital/small pairs
// (the capital on the range's parity).
struct CaseRange {
  char32_t first;
  char32_t last;
  std::int32_t offset;  // 0 marks an alternating range
};

// An alternating range must start on a capital, since parity is counted from `first`. That is why
// the table breaks at 0x0138: the capitals are even before it and odd after it.
constexpr std::array kCaseRanges{
    CaseRange{0x0041, 0x005A, 32},    CaseRange{0x00C0, 0x00D6, 32},    CaseRange{0x00D8, 0x00DE, 32},
    CaseRange{0x0100, 0x012F, 0},     CaseRange{0x0132, 0x0137, 0},     CaseRange{0x0139, 0x0148, 0},
    CaseRange{0x014A, 0x0177, 0},     CaseRange{0x0178, 0x0178, -121},  CaseRange{0x0179, 0x017E, 0},
    CaseRange{0x01CD, 0x01DC, 0},     CaseRange{0x01DE, 0x01EF, 0},     CaseRange{0x01F8, 0x021F, 0},
    CaseRange{0x0222, 0x0233, 0},     CaseRange{0x0386, 0x0386, 38},    CaseRange{0x0388, 0x038A, 37},
    CaseRange{0x038C, 0x038C, 64},    CaseRange{0x038E, 0x038F, 63},    CaseRange{0x0391, 0x03A1, 32},
    CaseRange{0x03A3, 0x03AB, 32},    CaseRange{0x03D8, 0x03EF, 0},     CaseRange{0x0400, 0x040F, 80},
    CaseRange{0x0410, 0x042F, 32},    CaseRange{0x0460, 0x0481, 0},     CaseRange{0x048A, 0x04BF, 0},
    CaseRange{0x04C0, 0x04C0, 15},    CaseRange{0x04C1, 0x04CE, 0},     CaseRange{0x04D0, 0x052F, 0},
    CaseRange{0x0531, 0x0556, 48},    CaseRange{0x10A0, 0x10C5, 7264},  CaseRange{0x1E00, 0x1E95, 0},
    CaseRange{0x1E9E, 0x1E9E, -7615}, CaseRange{0x1EA0, 0x1EFF, 0},     CaseRange{0x2126, 0x2126, -7517},
    CaseRange{0x212A, 0x212A, -8383}, CaseRange{0x212B, 0x212B, -8262}, CaseRange{0x2160, 0x216F, 16},
    CaseRange{0x24B6, 0x24CF, 26},    CaseRange{0xFF21, 0xFF3A, 32},
};

char32_t lower_code_point(char32_t cp) {
  for (const auto& range : kCaseRanges) {
    if (cp < range.first || cp > range.last) continue;
    // The sum is signed because some offsets are negative: 0x0178 - 121 gives 0x00FF.
    if (range.offset != 0) return static_cast<char32_t>(static_cast<std::int32_t>(cp) + range.offset);
    // In the range from 0x0139, 0x0139 is at distance 0 and becomes 0x013A, while 0x013A is at
    // distance 1 and stays.
    return (cp - range.first) % 2 == 0 ? cp + 1 : cp;
  }
  return cp;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // The bound is tested before the next unit is read, so a high surrogate at the end falls
    // through to the replacement. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::u16string out;
  // Enough for any input: one to three bytes become one unit, and four bytes become two.
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const char32_t cp = next_code_point(valid, i);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const char32_t cp = next_code_point(valid, i);
    // Handled before the table because lower_code_point can return only one code point and this
    // mapping needs two.
    if (cp == 0x0130) {
      out += "i\u0307";
      continue;
    }
    append_utf8(out, lower_code_point(cp));
  }
  return out;
}

}  // namespace nerolan
