// The one-line debug text of messages and its building blocks.
#pragma once

#include <string>
#include <string_view>

namespace kvl::proto {

struct MessageInfo;

// Appends `text` between double quotes with the escapes of the debug text:
// \" \\ \0 \t \n \r, and \u{hex} for control, format, separator, private-use,
// unassigned and extending (combining) code points. Bytes that are not UTF-8
// appear as U+FFFD.
void append_quoted(std::string& out, std::string_view text);

// Appends a 32-bit float in its shortest round-trip form ("1.0", "1e-5", "NaN").
void append_float(std::string& out, float value);

namespace detail {
void append_debug(std::string& out, const MessageInfo& info, const void* message);
}  // namespace detail

}  // namespace kvl::proto
