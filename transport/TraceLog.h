// The transport's trace log: when switched on (option code 2) every request message
// sent and every answer received is appended, one record per line head, to a file of
// this transport's own in the trace directory (option code 21), whose "$d" stands for
// the local date so that each day gets its own directory. Owned by the transport; the
// file is opened and closed for every record, so nothing stays open between records.
// A failure here never fails an exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/Os.h"
#include "util/FixedText.h"

namespace terv {

// Longest template and expanded directory, in characters.
constexpr std::size_t kTraceDirectoryLength = 260;
// Longest line head, in characters.
constexpr std::size_t kTraceLineHeadLength = 99;

// The local date and time the trace log uses.
using LocalTimeSource = os::LocalTime (*)();

// Invariants: the template is trimmed and uses the platform's separator, ending in it
// when it is 1 to 258 characters long; the expanded directory is empty or the template
// with its first "$d" replaced by a date, and then every directory on its path exists.
class TraceLog {
public:
    // `ownerNumber` is unique to the owner within the process (its address); it names
    // the file. `clock` gives the local time (os::Now unless a test supplies another).
    explicit TraceLog(std::uintptr_t ownerNumber, LocalTimeSource clock = os::Now);

    // Option code 2: nonzero is on.
    void SetSwitch(int value) { switch_ = value; }
    int Switch() const { return switch_; }

    // Option code 21: takes `text` as the template (trimmed, at most 260 characters,
    // separators made the platform's own, a separator appended), expands it and
    // creates the directories on its path. False when a directory cannot be created:
    // the expanded directory is then empty and files go to the working directory.
    bool SetDirectory(const char* text);
    std::string_view Template() const { return template_.View(); }
    std::string_view ExpandedDirectory() const { return expanded_.View(); }

    // The file this log writes: the expanded directory, the owner number as upper-case
    // hex digits as many as a pointer has, ".dat".
    std::string FileName() const;

    // Appends one record when the switch is on: the line head
    // "YYYYMMDDhhmmss [pid] [tid] tag:", exactly `length` bytes of data, a line end.
    // On the first record of a new day a dated directory is set anew. 0, or 1 when
    // the file cannot be opened or the record does not fit in it (a full disk): the
    // record is lost whole, the file cut back to where it began.
    int WriteRecord(const char* tag, const char* data, std::size_t length);
    // The same with the data given in two parts (a header and a body), written one
    // after the other as one record.
    int WriteRecord(const char* tag, std::span<const char> first, std::span<const char> second);

private:
    bool Expand();

    std::uintptr_t ownerNumber_;
    LocalTimeSource clock_;
    int switch_ = 0;
    FixedText<kTraceDirectoryLength + 1> template_;
    FixedText<kTraceDirectoryLength + 1> expanded_;
};

}  // namespace terv
