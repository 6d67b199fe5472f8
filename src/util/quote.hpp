#pragma once
// %q quoting: the text in double quotes, a backslash before an inner double
// quote or backslash, backslash escapes for non-printable characters (\a \b \f
// \n \r \t \v, \xNN for other bytes below 0x80 and invalid UTF-8, \uNNNN or
// \UNNNNNNNN for non-printable code points). Printable Unicode stays as is.
#include <string>
#include <string_view>

namespace util {

std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace util
