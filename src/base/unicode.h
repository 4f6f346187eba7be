#pragma once
// UTF-16 conversion and the lower-casing used to match adapter names.

#include <string>
#include <string_view>

namespace nerolan {

// Decodes UTF-16 code units; every unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// Encodes UTF-8 text as UTF-16; invalid bytes become U+FFFD first.
std::u16string utf16_from_utf8(std::string_view text);

// Lower-cases UTF-8 (invalid bytes read as U+FFFD) with the Unicode case mappings of the bicameral scripts in use
// for adapter names: Latin (with its supplements and extensions), Greek, Cyrillic,
// Armenian, Georgian, letter-like symbols, Roman numerals, circled and fullwidth letters.
// U+0130 maps to "i" followed by U+0307, as the full mapping says. Other characters stay.
std::string unicode_lower(std::string_view text);

}  // namespace nerolan
