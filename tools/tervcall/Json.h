// The small JSON writer tervcall's --json output needs: quoted strings with every
// escape JSON requires, and a check that a text is valid UTF-8 (a text that is not
// goes out as Base64 instead, so that the document always parses).
#pragma once

#include <string>
#include <string_view>

namespace terv::tervcall {

bool IsUtf8(std::string_view text);

// The text as a JSON string, quotes included; the text must be valid UTF-8.
std::string JsonString(std::string_view text);

// A text value: its JSON string when it is UTF-8, else {"base64": "..."}.
std::string JsonText(std::string_view text);

// A byte value: {"base64": "..."}.
std::string JsonBytes(std::string_view bytes);

}  // namespace terv::tervcall
