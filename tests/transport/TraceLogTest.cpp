/*
 * Lets TraceLog write real files into a temporary folder and compares what lands there byte for
 * byte. The clock is passed in by the tests, which makes record heads and dated directory names
 * predictable. A log stays silent until SetSwitch turns it on; SetDirectory picks where its file
 * goes, and WriteRecord appends one record and returns 0 or 1. Relative paths resolve against the
 * working directory, so tests that use them enter the folder first.
 */
#include "transport/TraceLog.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TemporaryFolder.h"

namespace terv {
namespace {

using test::CurrentDirectoryScope;
using test::TemporaryFolder;
namespace fs = std::filesystem;

// Shared by all tests of this file. Assigning it while a log is alive moves that log's time on,
// because the log asks TestClock again when it writes.
os::LocalTime g_now{2024, 1, 2, 3, 4, 5};
os::LocalTime TestClock() { return g_now; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the expected file name: the owner in upper-case hexadecimal, padded to two digits for
// each byte of a pointer. With 8-byte pointers 0xABCDEF gives 0000000000ABCDEF.dat. The star takes
// its width as an int, hence the cast.
std::string OwnerName(std::uintptr_t owner) {
    char name[40];
    std::snprintf(name, sizeof name, "%0*" PRIXPTR ".dat", static_cast<int>(sizeof(void*) * 2), owner);
    return name;
}

class TraceLogTest : public ::testing::Test {
protected:
    // One test moves the clock to the next day, so each test has to start from the same time
    // again.
    void SetUp() override { g_now = {2024, 1, 2, 3, 4, 5}; }
    TemporaryFolder dir;
};

TEST_F(TraceLogTest, OffWritesNothing) {
    CurrentDirectoryScope inside(dir.Path());
    TraceLog log(0x1234, TestClock);
    // A log that is switched off reports success, so callers needn't check the switch. It doesn't
    // even create an empty file.
    EXPECT_EQ(log.WriteRecord("send", "abc", 3), 0);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST_F(TraceLogTest, WithoutDirectoryWritesOwnFileInTheWorkingDirectory) {
    CurrentDirectoryScope inside(dir.Path());
    TraceLog first(0xABCDEF, TestClock);
    TraceLog second(0xABCDF0, TestClock);
    first.SetSwitch(1);
    second.SetSwitch(1);
    EXPECT_EQ(first.FileName(), OwnerName(0xABCDEF));
    EXPECT_EQ(first.FileName().size(), sizeof(void*) * 2 + 4);
    // The explicit length of 9 keeps the NUL inside the text. Records are written by length, not
    // up to a terminator, and the next call shows the same by writing only the "x" of "xy".
    const std::string data("head\0tail", 9);
    ASSERT_EQ(first.WriteRecord("send", data.data(), data.size()), 0);
    ASSERT_EQ(first.WriteRecord("recv", "xy", 1), 0);
    ASSERT_EQ(second.WriteRecord("recv", "other", 5), 0);
    // A record given in two parts is one record, its parts one after the other.
    ASSERT_EQ(second.WriteRecord("send", std::string_view("head+"), std::string_view("body")), 0);
    ASSERT_EQ(second.WriteRecord("send", std::string_view("only"), {}), 0);
    char head[64];
    std::snprintf(head, sizeof head, "20240102030405 [%6d] [%6d] ", static_cast<int>(os::ProcessId()),
                  static_cast<int>(os::ThreadId()));
    EXPECT_EQ(ReadAll(dir.File(OwnerName(0xABCDEF))), std::string(head) + "send:" + data + "\n" + head + "recv:x\n");
    EXPECT_EQ(ReadAll(dir.File(OwnerName(0xABCDF0))),
              std::string(head) + "recv:other\n" + head + "send:head+body\n" + head + "send:only\n");
}

TEST_F(TraceLogTest, DatedDirectoryIsCreatedAndRenewedOnANewDay) {
    CurrentDirectoryScope inside(dir.Path());
    TraceLog log(1, TestClock);
    log.SetSwitch(1);
    // The backslash becomes a slash, a closing slash is added and $d becomes the date. The
    // template keeps $d, as the log needs it to work out the directory of a later day.
    ASSERT_TRUE(log.SetDirectory("logs\\$d"));
    EXPECT_EQ(log.Template(), "logs/$d/");
    EXPECT_EQ(log.ExpandedDirectory(), "logs/20240102/");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "logs" / "20240102"));
    ASSERT_EQ(log.WriteRecord("send", "a", 1), 0);
    EXPECT_TRUE(fs::exists(dir.Path() / "logs" / "20240102" / OwnerName(1)));

    // Nothing but the clock changes here. The next write notices the new date, creates the new
    // directory and starts a file of the same name in it.
    g_now = {2024, 1, 3, 0, 0, 1};
    ASSERT_EQ(log.WriteRecord("recv", "b", 1), 0);
    EXPECT_EQ(log.ExpandedDirectory(), "logs/20240103/");
    EXPECT_EQ(log.Template(), "logs/$d/");
    const std::string written = ReadAll((dir.Path() / "logs" / "20240103" / OwnerName(1)).string());
    EXPECT_EQ(written.substr(0, 14), "20240103000001");
    EXPECT_EQ(written.substr(written.size() - 7), "recv:b\n");
    // Nothing of the new day went into the old file.
    EXPECT_EQ(ReadAll((dir.Path() / "logs" / "20240102" / OwnerName(1)).string()).find("recv"), std::string::npos);
    // A backslash is an ordinary character in a POSIX file name, so a missed conversion would show
    // up as one oddly named entry instead of a nested directory.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << entry.path();
    }
}

TEST_F(TraceLogTest, DirectoryIsTrimmedNormalisedAndExpandedOnce) {
    CurrentDirectoryScope inside(dir.Path());
    // Only the first $d is replaced; the second stays as a directory literally called "$d". Text
    // that is empty after trimming is accepted and selects no directory.
    const struct {
        const char* given;
        const char* templateText;
        const char* expanded;
    } cases[] = {
        {"  \ttrace/one \t", "trace/one/", "trace/one/"},
        {"a\\b\\", "a/b/", "a/b/"},
        {"x/$d/$d", "x/$d/$d/", "x/20240102/$d/"},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        TraceLog log(1, TestClock);
        EXPECT_TRUE(log.SetDirectory(c.given)) << c.given;
        EXPECT_EQ(log.Template(), c.templateText) << c.given;
        EXPECT_EQ(log.ExpandedDirectory(), c.expanded) << c.given;
        if (*c.expanded != '\0') {
            EXPECT_TRUE(fs::is_directory(dir.Path() / c.expanded)) << c.given;
        }
    }
}

TEST_F(TraceLogTest, AbsolutePathsAndLengthLimits) {
    TraceLog log(1, TestClock);
    const std::string absolute = (dir.Path() / "abs" / "$d").string();
    ASSERT_TRUE(log.SetDirectory(absolute.c_str()));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "abs" / "20240102"));

    // 258 characters get a separator; 259 and 260 do not; longer texts are cut to 260.
    CurrentDirectoryScope inside(dir.Path());
    const struct {
        std::size_t length;
        std::size_t templateLength;
    } cases[] = {{258, 259}, {259, 259}, {260, 260}, {300, 260}};
    for (const auto& c : cases) {
        TraceLog bounded(1, TestClock);
        const std::string text = "d/" + std::string(c.length - 2, 'n');
        // The result is left unchecked because only the template counts here. Even the shortest
        // row has a name of 256 characters, one more than common Linux file systems allow, and the
        // template is kept when the directory can't be created.
        bounded.SetDirectory(text.c_str());
        EXPECT_EQ(bounded.Template().size(), c.templateLength) << c.length;
    }
}

TEST_F(TraceLogTest, UncreatableDirectoryFallsBackToTheWorkingDirectory) {
    CurrentDirectoryScope inside(dir.Path());
    // A regular file in the middle of the path makes creation fail whatever rights the test runs
    // with.
    dir.Write("blocker", "a file, not a directory");
    TraceLog log(7, TestClock);
    log.SetSwitch(1);
    EXPECT_FALSE(log.SetDirectory("blocker/sub/$d"));
    EXPECT_EQ(log.ExpandedDirectory(), "");
    EXPECT_EQ(log.Template(), "blocker/sub/$d/");
    ASSERT_EQ(log.WriteRecord("send", "z", 1), 0);
    EXPECT_TRUE(fs::exists(dir.Path() / OwnerName(7)));
}

// A record that does not fit under a file-size limit (as on a full disk) is left out
// whole and gives 1: the file ends with the last whole record, and a later record that
// fits follows it directly.
TEST_F(TraceLogTest, RecordThatDoesNotFitIsLeftOutWhole) {
    CurrentDirectoryScope inside(dir.Path());
    char head[64];
    std::snprintf(head, sizeof head, "20240102030405 [%6d] [%6d] ", static_cast<int>(os::ProcessId()),
                  static_cast<int>(os::ThreadId()));
    const std::string first(40, 'a');
    const std::string tooLong(200, 'b');
    const std::string fitting(8, 'c');
    // Room for the first and third records plus 16 spare bytes. With a head of 33 characters that
    // is 142: the first record takes 79 and leaves 63, the second needs 239 and is refused, and
    // the third needs 47 and fits.
    const off_t limit = static_cast<off_t>(2 * std::strlen(head) + 10 + first.size() + fitting.size() + 2 + 16);
    // The limit holds for a whole process, so it is set in a child and can't disturb later tests.
    // The child's variables don't come back; only the returned string does.
    const test::ChildOutcome outcome = test::RunInChild(
        [&] {
            TraceLog log(11, TestClock);
            log.SetSwitch(1);
            if (!test::LimitFileSize(limit)) return std::string("no limit");
            std::string results;
            results += std::to_string(log.WriteRecord("send", first.data(), first.size()));
            results += std::to_string(log.WriteRecord("recv", tooLong.data(), tooLong.size()));
            results += std::to_string(log.WriteRecord("send", fitting.data(), fitting.size()));
            // Thread ids differ in the child: the parent compares the file to its own.
            std::snprintf(head, sizeof head, "20240102030405 [%6d] [%6d] ", static_cast<int>(os::ProcessId()),
                          static_cast<int>(os::ThreadId()));
            return results + " " + head;
        },
        30);
    ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << test::Describe(outcome) << ": " << outcome.report;
    // Three results and a blank make up the first four characters: written, refused, written. The
    // rest is the head the child used.
    ASSERT_EQ(outcome.report.substr(0, 4), "010 ") << outcome.report;
    const std::string childHead = outcome.report.substr(4);
    EXPECT_EQ(ReadAll(dir.File(OwnerName(11))),
              childHead + "send:" + first + "\n" + childHead + "send:" + fitting + "\n");
}

TEST_F(TraceLogTest, UnopenableFileGivesOne) {
    CurrentDirectoryScope inside(dir.Path());
    TraceLog log(9, TestClock);
    log.SetSwitch(1);
    fs::create_directory(dir.Path() / OwnerName(9));  // a directory where the file should go
    EXPECT_EQ(log.WriteRecord("send", "z", 1), 1);
}

}  // namespace
}  // namespace terv
