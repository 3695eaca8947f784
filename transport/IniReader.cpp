/*
 * Looks up section names, values and numbers in a configuration file of [section] headers and
 * key=value lines. A look-up that passes its argument checks reads the file afresh through
 * ReadPreparedText, so nothing is kept between calls and an edit shows at the next one.
 * IniSectionName and IniValue search the prepared text; QueueManagerValue finds a queue manager's
 * section by repeated IniValue calls, and QueueManagerNumber turns the value found into an int.
 * Failures come back as result codes.
 */
#include "transport/IniReader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "util/TextFields.h"

namespace terv {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class ReadOutcome { kRead, kCannotOpen, kEmpty, kNoMemory };

// Reads the whole file and prepares it: CR LF as LF, blanks and tabs deleted, byte 7
// as LF. The text ends at its first NUL byte, as every look-up treats it as one text.
ReadOutcome ReadPreparedText(const char* fileName, std::string& text) {
    File file(std::fopen(fileName, "rb"));
    if (!file) {
        return ReadOutcome::kCannotOpen;
    }
    try {
        char block[4096];
        std::size_t count = 0;
        while ((count = std::fread(block, 1, sizeof block, file.get())) > 0) {
            text.append(block, count);
        }
        if (text.empty()) {
            return ReadOutcome::kEmpty;
        }
        // A file whose first byte is NUL has passed the empty check above and becomes an empty
        // text here, so its look-ups end as a missing section, not as an empty file.
        text.resize(std::strlen(text.c_str()));
        std::string prepared;
        prepared.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                continue;
            }
            prepared.push_back(c == '\a' ? '\n' : c);
        }
        // Blanks go inside names and values too: "Key = a b" becomes "Key=ab". Names passed in by
        // callers are not stripped, so one that contains a blank finds nothing. The resize then
        // matches the string to the text shortened in place.
        StripChars(prepared.data(), " \t");
        prepared.resize(std::strlen(prepared.c_str()));
        text = std::move(prepared);
    } catch (const std::bad_alloc&) {
        return ReadOutcome::kNoMemory;
    }
    return ReadOutcome::kRead;
}

// The fixed buffers in IniValue rely on this limit: they add room just for the brackets or the
// equals sign and the NUL.
bool NameUsable(const char* name) {
    const std::size_t length = std::strlen(name);
    return length > 0 && length <= static_cast<std::size_t>(kIniMaxNameLength);
}

// Longest value text QueueManagerNumber reads.
constexpr int kNumberTextLimit = 18;

}  // namespace

int IniSectionName(const char* fileName, int n, char* destination) {
    if (fileName == nullptr || destination == nullptr) {
        return kIniSectionNameNoFile;
    }
    std::memset(destination, 0, kIniMaxNameLength + 1);
    std::string text;
    switch (ReadPreparedText(fileName, text)) {
    case ReadOutcome::kRead: break;
    case ReadOutcome::kCannotOpen: return kIniSectionNameNoFile;
    case ReadOutcome::kEmpty: return kIniSectionNameEmptyFile;
    case ReadOutcome::kNoMemory: return kIniSectionNameNoMemory;
    }
    // Tested after the read, so a file error is reported ahead of a negative n.
    if (n < 0) {
        return kIniSectionNameMissing;
    }
    std::size_t position = std::string::npos;
    // n counts from 0: in "[A]\n[B]", n = 1 finds '[' at 0 and then at 4, and the name copied is
    // B.
    for (int i = 0; i <= n; ++i) {
        position = text.find('[', position == std::string::npos ? 0 : position + 1);
        if (position == std::string::npos) {
            return kIniSectionNameMissing;
        }
    }
    GetField(text.c_str() + position + 1, 1, destination, kIniMaxNameLength, ']');
    return kIniSectionNameFound;
}

int IniValue(const char* fileName, const char* section, const char* key, char* destination, int limit) {
    if (fileName == nullptr || section == nullptr || key == nullptr || destination == nullptr) {
        return kIniValueNoFile;
    }
    if (limit < 0) {
        limit = 0;
    }
    // The destination needs limit + 1 bytes; clearing it here leaves an empty text on the failures
    // that follow.
    std::memset(destination, 0, static_cast<std::size_t>(limit) + 1);
    if (!NameUsable(section)) {
        return kIniValueBadSectionOrEmptyFile;
    }
    if (!NameUsable(key)) {
        return kIniValueBadKeyOrNoMemory;
    }
    std::string text;
    switch (ReadPreparedText(fileName, text)) {
    case ReadOutcome::kRead: break;
    case ReadOutcome::kCannotOpen: return kIniValueNoFile;
    case ReadOutcome::kEmpty: return kIniValueBadSectionOrEmptyFile;
    case ReadOutcome::kNoMemory: return kIniValueBadKeyOrNoMemory;
    }
    char header[kIniMaxNameLength + 3];
    std::snprintf(header, sizeof header, "[%s]", section);
    const std::size_t headerAt = text.find(header);
    if (headerAt == std::string::npos) {
        return kIniValueSectionNotFound;
    }
    const std::size_t sectionStart = headerAt + std::strlen(header);
    if (sectionStart >= text.size()) {
        return kIniValueNothingAfterSection;
    }
    const std::size_t sectionEnd = text.find('[', sectionStart);
    const std::string_view sectionText = std::string_view(text).substr(
        sectionStart, sectionEnd == std::string::npos ? std::string::npos : sectionEnd - sectionStart);
    char pattern[kIniMaxNameLength + 2];
    std::snprintf(pattern, sizeof pattern, "%s=", key);
    const std::size_t keyAt = sectionText.find(pattern);
    if (keyAt == std::string_view::npos) {
        return kIniValueKeyNotFound;
    }
    // Points into the whole text because GetField is given no length and needs the terminator. In
    // "[A]\nk=1\n[B]" the section starts at 3 and "k=" lies 1 into it, so the value is at 3 + 1 +
    // 2 = 6.
    const char* value = text.c_str() + sectionStart + keyAt + std::strlen(pattern);
    GetField(value, 1, destination, limit, '\n');
    return kIniValueFound;
}

int QueueManagerValue(const char* fileName, const char* queueManagerName, const char* key, char* destination,
                      int limit) {
    if (queueManagerName == nullptr || destination == nullptr) {
        return kIniValueNoFile;
    }
    std::memset(destination, 0, static_cast<std::size_t>(limit < 0 ? 0 : limit) + 1);
    // Ends at the first section number the file lacks (a missing section is a reader
    // error), so the file's own length bounds it.
    char section[kIniMaxNameLength + 1] = "QMgr";
    // The first section has no number, then come QMgr1, QMgr2 and so on, so a gap in the numbering
    // ends the search.
    for (int number = 0;; ++number) {
        if (number > 0) {
            std::snprintf(section, sizeof section, "QMgr%d", number);
        }
        char name[kIniMaxNameLength + 1];
        const int result = IniValue(fileName, section, "QMgrName", name, kIniMaxNameLength);
        // A section that exists but lacks QMgrName stops the search as well, and its error becomes
        // the result.
        if (result != kIniValueFound) {
            return result;
        }
        if (std::strcmp(name, queueManagerName) == 0) {
            return IniValue(fileName, section, key, destination, limit);
        }
    }
}

// A null `value` is allowed and leaves the caller with the result code alone. The buffer is one
// byte longer than the limit passed on, as QueueManagerValue clears limit + 1 bytes.
int QueueManagerNumber(const char* fileName, const char* queueManagerName, const char* key, int* value) {
    char text[kNumberTextLimit + 1];
    const int result = QueueManagerValue(fileName, queueManagerName, key, text, kNumberTextLimit);
    if (value != nullptr) {
        *value = LeadingDecimal(text);
    }
    return result;
}

}  // namespace terv
