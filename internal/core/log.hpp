#pragma once

#include <string>
#include <string_view>

namespace nookery {

// Writes one line to standard error: "yyyy/mm/dd hh:mm:ss message" with the time in UTC.
// Safe to call from several threads; each line is written whole. Control characters in the
// message are escaped (EscapeLogText), so text from a request can never start a line of its own.
void LogLine(std::string_view message);

// The message as it goes into the log: CR, LF and tab as \r \n \t, every other C0 control
// character and DEL as \xHH, the C1 controls (U+0080..U+009F) as \u00HH. Other bytes, invalid
// UTF-8 included, pass unchanged.
std::string EscapeLogText(std::string_view message);

}  // namespace nookery
