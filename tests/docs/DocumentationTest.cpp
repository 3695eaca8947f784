// The user documentation against the library it describes: every exported name has
// its place in the API reference, every result code the reference lists is a code the
// library has a text for, and the configuration page names every option code and
// system parameter of the header.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TERVCli.h"
#include "TERVCliCodes.h"

namespace {

// A page that cannot be opened gives an empty string, not an exception: inserting from the failed
// stream adds no characters. A missing page therefore shows up as failed searches in the tests
// below.
std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Blank lines and lines starting with '#' are skipped; the rest are kept whole, so a trailing
// blank would become part of the name. An unreadable file gives an empty list, which the count of
// 84 in the function test turns into a failure.
std::vector<std::string> InterfaceNames() {
    std::ifstream file(INTERFACE_NAMES_FILE);
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#') names.push_back(line);
    return names;
}

// The functions of the reference, each with the text of its entry.
std::map<std::string, std::string> ReferenceEntries(const std::string& reference) {
    std::map<std::string, std::string> entries;
    // The pattern takes in the line break on both sides, so a heading must fill its line exactly.
    // After the prefix it accepts letters alone; a digit or a further underscore would keep the
    // heading from matching.
    const std::regex heading("\n### (TERVCLI_[A-Za-z]+)\n");
    std::vector<std::pair<std::string, std::size_t>> starts;
    for (auto it = std::sregex_iterator(reference.begin(), reference.end(), heading); it != std::sregex_iterator();
         ++it)
        starts.emplace_back((*it)[1].str(), static_cast<std::size_t>(it->position()) + it->length());
    // Each text starts on the line after its heading and runs to the next "### " heading, whether
    // or not that one names a function; the last stops at the next "## ". When nothing follows,
    // find gives npos, and substr cuts the oversized length at the end of the page. A function
    // with two entries keeps the later text, so it counts once.
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? reference.find("\n### ", starts[i].second)
                                                      : reference.find("\n## ", starts[i].second);
        entries[starts[i].first] = reference.substr(starts[i].second, end - starts[i].second);
    }
    return entries;
}

// GoogleTest builds a new fixture for each test, so both pages are read from disk again every time
// and no test can alter what another sees.
class Documentation : public testing::Test {
protected:
    const std::string reference_ = ReadText(std::string(DOCS_FOLDER) + "/api-reference.md");
    const std::string configuration_ = ReadText(std::string(DOCS_FOLDER) + "/configuration.md");
};

// Checks both directions: each exported function must have an entry, and the two equal counts then
// leave no room for an entry without an export. Adding or removing an exported function means
// changing both 84s.
TEST_F(Documentation, EveryExportedFunctionHasAnEntryWithItsCodes) {
    const std::map<std::string, std::string> entries = ReferenceEntries(reference_);
    int functions = 0;
    for (const std::string& name : InterfaceNames()) {
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. Class members in the same list fail it and are left to the next test.
        if (name.rfind("TERVCLI_", 0) != 0) continue;
        ++functions;
        const auto entry = entries.find(name);
        // Has to be an ASSERT, because the next line dereferences the iterator.
        ASSERT_NE(entry, entries.end()) << name << " has no entry";
        // The leading line break means the codes cannot stand on the line directly below the
        // heading; at least a blank line must come between. Success has to be listed first, in
        // bold and followed by a blank.
        EXPECT_NE(entry->second.find("\nCodes: **0** "), std::string::npos) << name << " lists no codes";
    }
    EXPECT_EQ(functions, 84);
    EXPECT_EQ(entries.size(), 84u) << "an entry for a name that is not exported";
}

TEST_F(Documentation, EveryClassMemberIsNamed) {
    for (const std::string& name : InterfaceNames()) {
        if (name.rfind("CTERVCli::", 0) != 0) continue;
        // The backticks belong to the search, so a longer member name that begins the same way
        // does not satisfy it.
        EXPECT_NE(reference_.find("`" + name + "`"), std::string::npos) << name;
    }
}

TEST_F(Documentation, EveryListedCodeHasATextOfTheLibrary) {
    // Codes stand in bold: "**12**". 0 is success; any other must be one the library
    // knows (a family other than the server's own codes), so that TERVCodeText has
    // a meaning for it.
    const std::regex code("\\*\\*(-?[0-9]+)\\*\\*");
    std::set<int> listed;
    for (auto it = std::sregex_iterator(reference_.begin(), reference_.end(), code); it != std::sregex_iterator(); ++it)
        listed.insert(std::stoi((*it)[1].str()));
    // Guards the loop below, which would pass without checking anything if the pattern stopped
    // matching the page's style.
    EXPECT_GT(listed.size(), 40u);
    for (const int number : listed) {
        if (number == 0) continue;
        // Masking out the server family leaves zero for a code known to that family alone, so such
        // a code fails here even though its family value is not zero.
        const int families = TERVCodeFamilies(number);
        EXPECT_NE(families & ~TERV_FAMILY_SERVER, 0) << number << " is listed but the library has no text for it";
        // EXPECT_STRNE compares the characters, not the pointers: the wording itself has to differ
        // from what the library returns for 987654.
        EXPECT_STRNE(TERVCodeText(number), TERVCodeText(987654)) << number;
    }
}

TEST_F(Documentation, ConfigurationNamesEveryOptionAndSystemParameter) {
    // Each row pairs the header's value with its spelled name, so a page that gives the right name
    // beside a wrong number fails. A new option or parameter has to be added here by hand to be
    // checked.
    const struct {
        int code;
        const char* name;
    } options[] = {
        {TERVCLI_OPT_SERVER_LIST, "TERVCLI_OPT_SERVER_LIST"},
        {TERVCLI_OPT_TIMEOUT, "TERVCLI_OPT_TIMEOUT"},
        {TERVCLI_OPT_TRACE, "TERVCLI_OPT_TRACE"},
        {TERVCLI_OPT_DESCRIPTOR_BYTE272, "TERVCLI_OPT_DESCRIPTOR_BYTE272"},
        {TERVCLI_OPT_DESCRIPTOR_BYTE271, "TERVCLI_OPT_DESCRIPTOR_BYTE271"},
        {TERVCLI_OPT_VERIFY_CHECKSUM, "TERVCLI_OPT_VERIFY_CHECKSUM"},
        {TERVCLI_OPT_VERIFY_SEQUENCE, "TERVCLI_OPT_VERIFY_SEQUENCE"},
        {TERVCLI_OPT_CONNECT_OPTION, "TERVCLI_OPT_CONNECT_OPTION"},
        {TERVCLI_OPT_SINGLE_CONNECTION, "TERVCLI_OPT_SINGLE_CONNECTION"},
        {TERVCLI_OPT_MIDDLEWARE_IDS, "TERVCLI_OPT_MIDDLEWARE_IDS"},
        {TERVCLI_OPT_EMPTY_VALUES, "TERVCLI_OPT_EMPTY_VALUES"},
        {TERVCLI_OPT_EXCHANGE_TIME, "TERVCLI_OPT_EXCHANGE_TIME"},
        {TERVCLI_OPT_SERVER_TABLE, "TERVCLI_OPT_SERVER_TABLE"},
        {TERVCLI_OPT_SERVER_ENTRY, "TERVCLI_OPT_SERVER_ENTRY"},
        {TERVCLI_OPT_LOGIN, "TERVCLI_OPT_LOGIN"},
        {TERVCLI_OPT_CLIENT_IDENTITY, "TERVCLI_OPT_CLIENT_IDENTITY"},
        {TERVCLI_OPT_IDENTITY_BITS, "TERVCLI_OPT_IDENTITY_BITS"},
        {TERVCLI_OPT_BATCH_STOP, "TERVCLI_OPT_BATCH_STOP"},
        {TERVCLI_OPT_DRIVER_TABLE, "TERVCLI_OPT_DRIVER_TABLE"},
        {TERVCLI_OPT_DRIVER_ENTRY, "TERVCLI_OPT_DRIVER_ENTRY"},
        {TERVCLI_OPT_REFUSE_DISCONNECT, "TERVCLI_OPT_REFUSE_DISCONNECT"},
        {TERVCLI_OPT_TRACE_DIRECTORY, "TERVCLI_OPT_TRACE_DIRECTORY"},
        {TERVCLI_OPT_CLEAR_TABLES, "TERVCLI_OPT_CLEAR_TABLES"},
        {TERVCLI_OPT_MATCH_SEQUENCE, "TERVCLI_OPT_MATCH_SEQUENCE"},
        {TERVCLI_PARAM_LOGIN_NUMBER, "TERVCLI_PARAM_LOGIN_NUMBER"},
        {TERVCLI_PARAM_TRANSACTION_ID, "TERVCLI_PARAM_TRANSACTION_ID"},
        {TERVCLI_PARAM_LAST_PROGRAM, "TERVCLI_PARAM_LAST_PROGRAM"},
        {TERVCLI_PARAM_CALL_TAG, "TERVCLI_PARAM_CALL_TAG"},
        {TERVCLI_PARAM_TRANSACTION_SERVER, "TERVCLI_PARAM_TRANSACTION_SERVER"},
        {TERVCLI_PARAM_MESSAGE_ID, "TERVCLI_PARAM_MESSAGE_ID"},
    };
    for (const auto& option : options) {
        // A table row: "| code | `NAME` | ... meaning |".
        const std::regex row("\n\\| " + std::to_string(option.code) + " \\| `" + option.name +
                             "` \\|[^\n]*[a-z][^\n]*\\|\n");
        // Searches rather than matches, since the row may stand anywhere in the page. The
        // lower-case letter demanded after the name makes a row with an empty meaning fail.
        EXPECT_TRUE(std::regex_search(configuration_, row)) << option.name;
    }
}

TEST_F(Documentation, ExampleIniFilesAreTheOnesShown) {
    // The pages show the example files as they stand in docs/examples.
    for (const char* name : {"TERVCli.ini", "vmsgapi.ini"}) {
        const std::string file = ReadText(std::string(DOCS_FOLDER) + "/examples/" + name);
        // Without this stop, a missing example would read as empty and the search below would look
        // for an empty code block.
        ASSERT_FALSE(file.empty()) << name;
        // The comparison is byte for byte, and the closing fence follows the file's last
        // character. The example must therefore end in a line break for the fence to stand on its
        // own line in the page.
        EXPECT_NE(configuration_.find("```ini\n" + file + "```"), std::string::npos) << name;
    }
}

}  // namespace
