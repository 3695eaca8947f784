/*
 * Keeps a directory template and its dated expansion, and appends records to one file per owner.
 * SetDirectory stores the template and runs Expand, which fills in the date and creates the
 * directories; WriteRecord runs Expand again once the expansion no longer holds today's date.
 * FileName reads the expansion afresh for each record, so a new day changes the file without
 * further state.
 */
#include "transport/TraceLog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "util/TextFields.h"

namespace terv {

namespace {

constexpr std::string_view kDateMark = "$d";
// Hex digits of the owner number in the file name: as many as a pointer has.
constexpr int kOwnerDigits = static_cast<int>(sizeof(void*) * 2);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string DateText(const os::LocalTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", time.year, time.month, time.day);
    return text;
}

}  // namespace

// A null clock falls back to os::Now, so clock_ can be called without a check.
TraceLog::TraceLog(std::uintptr_t ownerNumber, LocalTimeSource clock)
    : ownerNumber_(ownerNumber), clock_(clock != nullptr ? clock : os::Now) {}

bool TraceLog::SetDirectory(const char* text) {
    char copy[kTraceDirectoryLength + 1] = {};
    if (text != nullptr) {
        // The zeroed extra byte of copy keeps a text cut at 260 characters terminated.
        std::strncpy(copy, text, kTraceDirectoryLength);
    }
    Trim(copy);
    std::string normalised = copy;
    os::ToNativeSeparators(normalised);
    if (!normalised.empty() && normalised.size() <= kTraceDirectoryLength - 2 &&
        normalised.back() != os::kPathSeparator) {
        normalised.push_back(os::kPathSeparator);
    }
    template_.Set(normalised);
    return Expand();
}

bool TraceLog::Expand() {
    std::string expanded(template_.View());
    const std::size_t mark = expanded.find(kDateMark);
    if (mark != std::string::npos) {
        expanded.replace(mark, kDateMark.size(), DateText(clock_()));
    }
    expanded_.Set(expanded);
    const std::string_view directory = expanded_.View();
    // Parents come first: "/a/b/" creates "/a", then "/a/b". Text after the last separator is
    // never created as a directory.
    for (std::size_t n = 0; n < directory.size(); ++n) {
        // An empty prefix is the root of an absolute path: nothing to create.
        if (directory[n] != os::kPathSeparator || n == 0) {
            continue;
        }
        const std::string prefix(directory.substr(0, n));
        if (os::IsDrivePrefix(prefix) || os::PathExists(prefix.c_str())) {
            continue;
        }
        if (!os::MakeDirectory(prefix.c_str())) {
            // With the expansion empty, FileName gives a bare name. WriteRecord then skips its
            // date check, so the directory is not tried again until SetDirectory is called.
            expanded_.Clear();
            return false;
        }
    }
    return true;
}

std::string TraceLog::FileName() const {
    char number[32];
    // With 8-byte pointers, owner 0xAB gives "00000000000000AB.dat".
    std::snprintf(number, sizeof number, "%0*" PRIXPTR ".dat", kOwnerDigits, ownerNumber_);
    return std::string(expanded_.View()) + number;
}

int TraceLog::WriteRecord(const char* tag, const char* data, std::size_t length) {
    return WriteRecord(tag, std::span<const char>(data, data != nullptr ? length : 0), {});
}

int TraceLog::WriteRecord(const char* tag, std::span<const char> first, std::span<const char> second) {
    if (switch_ == 0) {
        return 0;
    }
    const os::LocalTime now = clock_();
    if (!expanded_.Empty() && Template().find(kDateMark) != std::string_view::npos &&
        ExpandedDirectory().find(DateText(now)) == std::string_view::npos) {
        Expand();
    }
    const std::string fileName = FileName();
    File file(std::fopen(fileName.c_str(), "a+"));
    if (!file) {
        return 1;
    }
    // Where this record starts: a record that does not fit (a full disk, a file-size
    // limit) is cut off there again, so the file never holds half a record.
    const long start = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
    char head[kTraceLineHeadLength + 1];
    // A long tag is cut, never overrun: with ids of up to six digits, 33 characters precede it,
    // leaving 65 for the tag and one for the colon.
    std::snprintf(head, sizeof head, "%04d%02d%02d%02d%02d%02d [%6d] [%6d] %s:", now.year, now.month, now.day, now.hour,
                  now.minute, now.second, static_cast<int>(os::ProcessId()), static_cast<int>(os::ThreadId()),
                  tag != nullptr ? tag : "");
    std::fputs(head, file.get());
    for (const std::span<const char> part : {first, second}) {
        if (!part.empty()) {
            std::fwrite(part.data(), 1, part.size(), file.get());
        }
    }
    std::fputc('\n', file.get());
    // Buffered bytes may reach the disk only at the flush, so a full disk can show up here first;
    // ferror catches failures of the earlier writes.
    const bool written = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    // Closed before the cut, so that nothing still buffered can be written after it.
    file.reset();
    if (!written) {
        if (start >= 0) {
            std::error_code ignored;
            std::filesystem::resize_file(fileName, static_cast<std::uintmax_t>(start), ignored);
        }
        return 1;
    }
    return 0;
}

}  // namespace terv
