#pragma once
// Small text helpers shared by the parsers and the command bodies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerolan {

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD
// (one replacement per maximal invalid subpart, as the Unicode standard advises).
std::string utf8_lossy(std::string_view bytes);

// The byte offset of the first sequence that is not valid UTF-8, or nothing when all is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Decodes the code point of valid UTF-8 at `text[i]` and moves `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Removes leading and trailing characters with the Unicode White_Space property. Bytes that
// are not valid UTF-8 count as a character that is not white space: trimming stops at them.
std::string_view trim_unicode(std::string_view text);

// Empty after white space (Unicode White_Space) is removed at both ends.
bool is_blank(std::string_view text);

// The lines of `text`: each ends at a line feed, which takes a carriage return just before it
// along; text after the last line feed is a last line when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

// Folds A-Z to a-z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace nerolan
