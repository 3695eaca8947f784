// Base64 text (standard alphabet, "=" fill, no line breaks) of bytes that tervcall
// prints: byte values in text and JSON output. tervcall reaches the library only
// through its public headers, so it carries this small encoder of its own.
#pragma once

#include <string>
#include <string_view>

namespace terv::tervcall {

std::string Base64Text(std::string_view bytes);

}  // namespace terv::tervcall
