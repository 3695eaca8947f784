// Finding a short byte string in a long text: the key look-ups of request and answer
// bodies (a pair pattern such as "&errno=" in a megabyte of values). Used by the
// parameter-list format (body/TextRoutines FindText). Reads nothing outside the two
// texts and allocates nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace terv {

// The first place of needle in haystack (0 for an empty needle), or
// std::string_view::npos when it does not occur. Places where the needle's first and
// last bytes stand the needle's length apart are found sixteen at a time and only they
// are compared, so a text in which those bytes are rare is scanned at memory speed.
// When such places come too often the rest of the text is searched by the platform's
// own search (os::FindBytes), so no text costs much more than that search.
std::size_t SearchBytes(std::string_view haystack, std::string_view needle);

}  // namespace terv
