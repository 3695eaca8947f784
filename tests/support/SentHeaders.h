// Reads back what a handle sent: the request headers that its trace files record
// after "send:" in a trace directory, reduced to chosen header fields. Used by the
// end-to-end tests that check kinds, states and call tags on the wire.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "transport/MessageHeader.h"

namespace terv::test {

// The first `length` bytes behind each "send:" record head in the trace files of
// `directory` (fewer when a file ends sooner): the requests a handle sent, header first.
inline std::vector<std::string> SentRecords(const std::filesystem::path& directory, std::size_t length) {
    constexpr std::string_view kSendMark = "send:";
    std::vector<std::string> records;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (std::size_t at = text.find(kSendMark); at != std::string::npos; at = text.find(kSendMark, at + 1))
            records.push_back(text.substr(at + kSendMark.size(), length));
    }
    return records;
}

// For every request header in the trace files of `directory`, the given fields joined
// in the order given (a field cut short at the end of a record is kept as it is).
inline std::vector<std::string> SentHeaderFields(const std::filesystem::path& directory,
                                                 std::initializer_list<HeaderField> fields) {
    std::vector<std::string> sent;
    for (const std::string& header : SentRecords(directory, kHeaderSize)) {
        std::string joined;
        for (const HeaderField& field : fields) {
            if (field.offset < header.size()) joined += header.substr(field.offset, field.width);
        }
        sent.push_back(joined);
    }
    return sent;
}

}  // namespace terv::test
