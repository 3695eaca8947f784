// The small ini reader of the configuration files "TERVCli.ini" and "vmsgapi.ini".
// Used by the server table when it loads a group. Every call opens the named file,
// reads it whole into memory, answers and keeps nothing. Blanks and tabs are removed
// from the whole text before anything is looked up, so names and values never hold
// them; there is no comment syntax. Never writes past the destination sizes stated.
#pragma once

namespace terv {

// Results of IniSectionName.
enum IniSectionNameResult : int {
    kIniSectionNameFound = 0,
    // No file name or destination, or the file cannot be opened.
    kIniSectionNameNoFile = 1,
    // The file holds no character.
    kIniSectionNameEmptyFile = 3,
    // The text cannot be held in memory.
    kIniSectionNameNoMemory = 4,
    // The file has fewer than n + 1 sections.
    kIniSectionNameMissing = 5,
};

// Results of IniValue (and of the queue-manager look-ups, which pass them on).
enum IniValueResult : int {
    kIniValueFound = 0,
    // An argument is missing, or the file cannot be opened.
    kIniValueNoFile = 1,
    // The section name is empty or longer than 32 characters, or the file is empty.
    kIniValueBadSectionOrEmptyFile = 2,
    // The key is empty or longer than 32 characters, or the text cannot be held.
    kIniValueBadKeyOrNoMemory = 3,
    kIniValueSectionNotFound = 4,
    // The section header is the very end of the text.
    kIniValueNothingAfterSection = 5,
    kIniValueKeyNotFound = 6,
};

// Longest section name and key the reader takes.
constexpr int kIniMaxNameLength = 32;

// Name of section n (from 0): what follows the (n + 1)-th "[" up to the next "]" or
// the end of the text, cut to 32 characters. `destination` holds 33 bytes; it is
// emptied before the file is opened and always ends NUL-terminated.
int IniSectionName(const char* fileName, int n, char* destination);

// Value of `key` in `section`: the section is found by the first exact "[section]",
// and ends before the next "[" of any kind; the key is the first "key=" in it (a plain
// text search: the tail of a longer key matches too). The value runs to the next line
// end or the end of the text, cut to `limit` characters. `destination` holds
// limit + 1 bytes; it is emptied before the file is opened and always ends
// NUL-terminated.
int IniValue(const char* fileName, const char* section, const char* key, char* destination, int limit);

// Value of `key` in the section of the queue manager named `queueManagerName` (exact,
// case-sensitive): the sections "QMgr", "QMgr1", "QMgr2" ... are tried in turn by their
// "QMgrName"; the first reader error (a missing section among them) ends the search
// and is returned. Destination as for IniValue.
int QueueManagerValue(const char* fileName, const char* queueManagerName, const char* key, char* destination,
                      int limit);

// The same value read as at most 18 characters and converted as a decimal with an
// optional sign; a value without leading digits, or a failed look-up, gives 0.
int QueueManagerNumber(const char* fileName, const char* queueManagerName, const char* key, int* value);

}  // namespace terv
