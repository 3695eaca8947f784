/*
 * Checks a reader that searches ini files as plain text instead of parsing them. The basic lookup
 * finds a section, then a key inside it, and copies the rest of the line; a second function lists
 * section names by number. The queue manager functions work one level higher: they go through
 * numbered sections until one holds the wanted name, then return another key of that section as
 * text or as a number. The tests write small files to a temporary folder and check both the result
 * code and what is left in the destination, since failures have to leave a defined value too.
 */
#include "transport/IniReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace terv {
namespace {

using test::TemporaryFolder;

// Returns the destination as a string, so it depends on IniValue terminating it on failure as
// well. The fill with 'x' keeps an untouched buffer from passing for an empty value. The limit has
// to stay below 300, because one more byte is needed for the terminator.
std::string Value(const std::string& file, const char* section, const char* key, int* result, int limit = 32) {
    char destination[300];
    std::memset(destination, 'x', sizeof destination);
    *result = IniValue(file.c_str(), section, key, destination, limit);
    return destination;
}

// All four files have to read alike. Blanks and tabs vanish everywhere, even inside names and
// values, so "[ S 1 ]" is S1 and " a b\tc " is "abc". A carriage return does not become part of
// the value, and a bell character ends a line just as a line feed does.
TEST(IniReaderValue, CrLfBlanksTabsAndBellAreNormalised) {
    TemporaryFolder dir;
    const std::string lf = dir.Write("lf.ini", "[S1]\nKey=abc\nOther=1\n");
    const std::string crlf = dir.Write("crlf.ini", "[S1]\r\nKey=abc\r\nOther=1\r\n");
    const std::string spaced = dir.Write("spaced.ini", "[ S 1 ]\n\tKey = a b\tc \nOther=1\n");
    const std::string bell = dir.Write("bell.ini", "[S1]\aKey=abc\aOther=1");
    for (const std::string& file : {lf, crlf, spaced, bell}) {
        int result = -1;
        EXPECT_EQ(Value(file, "S1", "Key", &result), "abc") << file;
        EXPECT_EQ(result, kIniValueFound) << file;
        EXPECT_EQ(Value(file, "S1", "Other", &result), "1") << file;
    }
}

// A key is found wherever its text followed by "=" first occurs within the section, not only at
// the start of a line. A section reaches to the next "[", even one inside a value. Section and key
// names may have 1 to 32 characters: the empty and the 33-character ones are refused with a code
// of their own.
TEST(IniReaderValue, PlainTextSearchRules) {
    TemporaryFolder dir;
    const std::string file = dir.Write("a.ini",
                                       "[S1]\n"
                                       ";Host=commented\n"
                                       "Host=real\n"
                                       "QMgrPort=1414\n"
                                       "Url=x[y\n"
                                       "After=1\n"
                                       "[s2]\n"
                                       "Key=lower\n"
                                       "[S2]\n"
                                       "Key=upper\n"
                                       "[Last]");
    const struct {
        const char* section;
        const char* key;
        int result;
        const char* value;
    } cases[] = {
        {"S1", "Host", kIniValueFound, "commented"},  // no comment syntax: the first line wins
        {"S1", "Port", kIniValueFound, "1414"},       // tail of QMgrPort
        {"S1", "Url", kIniValueFound, "x[y"},         // the value runs to the line end
        {"S1", "After", kIniValueKeyNotFound, ""},    // the "[" in Url ended the section
        {"s2", "Key", kIniValueFound, "lower"},       // sections are case-sensitive
        {"S2", "Key", kIniValueFound, "upper"},
        {"S2", "key", kIniValueKeyNotFound, ""},  // keys too
        {"S3", "Key", kIniValueSectionNotFound, ""},
        {"Last", "Key", kIniValueNothingAfterSection, ""},
        {"", "Key", kIniValueBadSectionOrEmptyFile, ""},
        {"S1", "", kIniValueBadKeyOrNoMemory, ""},
        {"123456789012345678901234567890123", "Key", kIniValueBadSectionOrEmptyFile, ""},
        {"S1", "123456789012345678901234567890123", kIniValueBadKeyOrNoMemory, ""},
    };
    for (const auto& c : cases) {
        // Set anew for each row, so a result left from the row before cannot pass.
        int result = -1;
        EXPECT_EQ(Value(file, c.section, c.key, &result), c.value) << c.section << "/" << c.key;
        EXPECT_EQ(result, c.result) << c.section << "/" << c.key;
    }
}

TEST(IniReaderValue, ValueIsCutToTheLimitAndTerminated) {
    TemporaryFolder dir;
    const std::string file = dir.Write("a.ini", "[S]\nKey=0123456789\n");
    char destination[8];
    std::memset(destination, 'x', sizeof destination);
    // Cutting a value is not reported: ten digits with a limit of 5 still give kIniValueFound. The
    // destination needs limit + 1 bytes, here five digits and the terminator at index 5.
    EXPECT_EQ(IniValue(file.c_str(), "S", "Key", destination, 5), kIniValueFound);
    EXPECT_STREQ(destination, "01234");
    EXPECT_EQ(destination[6], 'x');  // limit + 1 bytes touched, no more
}

TEST(IniReaderValue, MissingFilesAndArguments) {
    TemporaryFolder dir;
    const std::string empty = dir.Write("empty.ini", "");
    int result = -1;
    EXPECT_EQ(Value(dir.File("absent.ini"), "S", "K", &result), "");
    EXPECT_EQ(result, kIniValueNoFile);
    Value(empty, "S", "K", &result);
    // An empty file shares its code with a bad section name, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(result, kIniValueBadSectionOrEmptyFile);
    char destination[4];
    EXPECT_EQ(IniValue(nullptr, "S", "K", destination, 3), kIniValueNoFile);
    // The file exists here, yet a null destination gives the same code as a file that is absent;
    // the argument check wins over the empty file's code.
    EXPECT_EQ(IniValue(empty.c_str(), "S", "K", nullptr, 3), kIniValueNoFile);
}

// Names lose their blanks and are cut to 32 characters, where IniValue refuses a longer section
// name. A "[" that is never closed still starts a section, whose name runs to the end of the file.
// Numbers outside the range, negative ones included, leave an empty name.
TEST(IniReaderSectionName, NumberedFromZeroAndCut) {
    TemporaryFolder dir;
    const std::string file =
        dir.Write("a.ini", "[First]\nk=v\n[ Sec ond ]\n[123456789012345678901234567890123456]\n[open");
    const struct {
        int n;
        int result;
        const char* name;
    } cases[] = {
        {0, kIniSectionNameFound, "First"},
        {1, kIniSectionNameFound, "Second"},
        {2, kIniSectionNameFound, "12345678901234567890123456789012"},
        {3, kIniSectionNameFound, "open"},
        {4, kIniSectionNameMissing, ""},
        {-1, kIniSectionNameMissing, ""},
    };
    for (const auto& c : cases) {
        // Room for the longest name, 32 characters, and its terminator.
        char destination[33];
        std::memset(destination, 'x', sizeof destination);
        EXPECT_EQ(IniSectionName(file.c_str(), c.n, destination), c.result) << c.n;
        EXPECT_STREQ(destination, c.name) << c.n;
    }
    char destination[33];
    EXPECT_EQ(IniSectionName(dir.File("absent.ini").c_str(), 0, destination), kIniSectionNameNoFile);
    EXPECT_EQ(IniSectionName(dir.Write("e.ini", "").c_str(), 0, destination), kIniSectionNameEmptyFile);
    EXPECT_EQ(IniSectionName(file.c_str(), 0, nullptr), kIniSectionNameNoFile);
}

// The search begins at [QMgr], goes on with [QMgr1], [QMgr2] and so on, and stops at the first
// number that has no section. Names are compared with case, so "QM_B" passes over "qm_b" in
// [QMgr1] and is found in [QMgr2].
TEST(IniReaderQueueManager, SectionsAreTriedInNumberOrderByExactName) {
    TemporaryFolder dir;
    const std::string file = dir.Write("vmsgapi.ini",
                                       "[QMgr]\nQMgrName=QM_A\nQMgrIp=10.0.0.1\nQMgrPort=1414\n"
                                       "[QMgr1]\nQMgrName=qm_b\nQMgrIp=10.0.0.2\nQMgrPort=abc\n"
                                       "[QMgr2]\nQMgrName=QM_B\nQMgrIp=10.0.0.3\nQMgrPort=-7x\n"
                                       "[QMgr4]\nQMgrName=QM_D\nQMgrIp=10.0.0.4\n");
    char ip[33];
    EXPECT_EQ(QueueManagerValue(file.c_str(), "QM_A", "QMgrIp", ip, 32), kIniValueFound);
    EXPECT_STREQ(ip, "10.0.0.1");
    EXPECT_EQ(QueueManagerValue(file.c_str(), "QM_B", "QMgrIp", ip, 32), kIniValueFound);
    EXPECT_STREQ(ip, "10.0.0.3");
    EXPECT_EQ(QueueManagerValue(file.c_str(), "QM_D", "QMgrIp", ip, 32), kIniValueSectionNotFound);  // gap at 3
    // The buffer still held the address from the call before; a failed search has to empty it.
    EXPECT_STREQ(ip, "");
    const struct {
        const char* name;
        int result;
        int port;
    } ports[] = {{"QM_A", kIniValueFound, 1414},
                 {"qm_b", kIniValueFound, 0},
                 {"QM_B", kIniValueFound, -7},
                 {"QM_X", kIniValueSectionNotFound, 0}};
    // Numbers are read up to the first character that does not fit: "-7x" gives -7 and "abc" gives
    // 0, both reported as found. So 0 alone does not tell a bad number from a missing name. For
    // the missing name the 99 is overwritten with 0.
    for (const auto& c : ports) {
        int port = 99;
        EXPECT_EQ(QueueManagerNumber(file.c_str(), c.name, "QMgrPort", &port), c.result) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
    }
}

// Without a plain [QMgr] section the search ends at its first step, so [QMgr1] is not looked at
// although it holds the name.
TEST(IniReaderQueueManager, NumberingStartingAtOneFindsNothing) {
    TemporaryFolder dir;
    const std::string file = dir.Write("vmsgapi.ini", "[QMgr1]\nQMgrName=QM\nQMgrIp=h\n");
    char ip[33];
    EXPECT_EQ(QueueManagerValue(file.c_str(), "QM", "QMgrIp", ip, 32), kIniValueSectionNotFound);
}

}  // namespace
}  // namespace terv
