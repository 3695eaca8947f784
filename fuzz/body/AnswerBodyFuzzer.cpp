// An answer body read through every reading operation of the body readers: values,
// byte values and errors by key, and result sets with fetch, scroll, column reads,
// names and the table counts, the answer spread over packages that the reader takes in
// turn. The first byte tells whether the last package completes the answer and how
// many operation bytes follow (bits 1-5); each operation byte picks an operation (low
// four bits) and its argument (high four bits); the rest is the answer, its packages
// separated by 0x01 bytes. No read may write outside the destination it is given, a
// read that takes no package leaves the body unchanged, and the table state keeps
// its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "body/RequestBuffer.h"
#include "body/ResultSets.h"
#include "body/TableState.h"
#include "body/ValueBuffer.h"
#include "codes/LibraryCodes.h"
#include "tests/body/QueuedPackages.h"

namespace {

constexpr char kPackageSeparator = '\x01';
constexpr std::size_t kMostPackages = 8;
constexpr char kCanary = '#';

void Check(bool condition) {
    if (!condition) std::abort();
}

// A destination of exactly `size` bytes with one canary byte behind them, which no
// read may touch.
class Destination {
public:
    explicit Destination(std::size_t size) : bytes_(size + 1, kCanary), size_(size) {}
    char* Data() { return bytes_.data(); }
    int Size() const { return static_cast<int>(size_); }
    void CheckCanary() const { Check(bytes_[size_] == kCanary); }
    bool Terminated() const { return std::memchr(bytes_.data(), '\0', size_) != nullptr; }

private:
    std::vector<char> bytes_;
    std::size_t size_;
};

// Every byte of a value handed out, so that the sanitizers see a value that is not all
// inside its area. Called after the read, with its result.
void ReadValue(int result, const char* data, int length) {
    if (result != 0) return;
    Check(data != nullptr && length >= 0);
    volatile unsigned sum = 0;
    for (int i = 0; i < length; ++i) sum = sum + static_cast<unsigned char>(data[i]);
}

// The keys of the body's first pairs, and the keys the library itself reads.
std::vector<std::string> KeysOf(std::string_view body) {
    std::vector<std::string> keys = {"", "_ERRNO", "_ERRMSG", "_RS_1", "_TL", "_BLOB_1_1"};
    std::size_t start = 0;
    while (start < body.size() && keys.size() < 24) {
        const std::size_t end = body.find('&', start);
        const std::string_view pair = body.substr(start, end == std::string_view::npos ? body.npos : end - start);
        keys.emplace_back(pair.substr(0, pair.find('=')));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return keys;
}

void ReadByKeys(const terv::RequestBuffer& body, terv::ValueBuffer& values, int sizeArgument) {
    for (const std::string& key : KeysOf(body.Text())) {
        for (const int size : {sizeArgument, 12, 4000}) {
            Destination value(static_cast<std::size_t>(size) + 1);
            const int result = body.GetValue(key.c_str(), value.Data(), size);
            value.CheckCanary();
            if (result == terv::kGetValueOk) Check(value.Terminated());
        }
        char* data = nullptr;
        int length = -1;
        const int result = body.GetVal(key.c_str(), &data, &length, values);
        ReadValue(result, data, length);
    }
    int number = -1;
    Destination message(terv::RequestBuffer::kMessageSize + 1);
    Check(body.GetErr(&number, message.Data()) == 0);
    message.CheckCanary();
    Check(message.Terminated());
    body.GetErrorCode(&number);
    body.GetErrorMsg(message.Data());
    message.CheckCanary();
}

void CheckState(const terv::TableState& state) {
    Check(state.cursorName.View().size() <= 32);
    Check(state.columnCount >= 0 && state.columnCount <= terv::TableState::kMaxColumns);
    if (state.columnCount > 0) Check(state.slots.size() == static_cast<std::size_t>(state.columnCount));
    Check(state.rowTextLength <= static_cast<std::size_t>(terv::TableState::kRowTextSize));
    Check(state.tableListLength <= static_cast<std::size_t>(terv::TableState::kTableListSize));
    Check(std::memchr(state.columnNames.data(), '\0', state.columnNames.size()) != nullptr);
    Check(std::memchr(state.rowText.data(), '\0', state.rowText.size()) != nullptr);
    for (const terv::ColumnSlot& slot : state.slots) {
        Check(slot.name.View().size() <= 32);
        if (slot.Capacity() > 0) Check(slot.Length() < slot.Capacity());
    }
}

// One reading operation; `argument` is 0 to 15.
void Run(int operation, int argument, terv::ResultSets& reader, terv::TableState& state,
         const terv::RequestBuffer& body, terv::ValueBuffer& values) {
    const int column = argument - 1;
    std::string name = "x";
    if (!state.slots.empty()) name = state.slots[static_cast<std::size_t>(argument) % state.slots.size()].name.View();
    int count = -1;
    char* data = nullptr;
    int length = -1;
    switch (operation) {
    case 0: reader.Open(); break;
    case 1: reader.More(); break;
    case 2: reader.NumResultCols(&count); break;
    case 3: reader.FetchRow(); break;
    case 4: reader.FetchRowScroll(argument % 8, argument / 2 - 3); break;
    case 5:
    case 6: {
        Destination cell(terv::TableState::kRowTextSize + 1);
        const int result =
            operation == 5 ? reader.GetCol(column, cell.Data()) : reader.GetColByName(name.c_str(), cell.Data());
        cell.CheckCanary();
        if (result == 0) Check(cell.Terminated());
        break;
    }
    case 7:
    case 8: {
        const int result =
            operation == 7 ? reader.GetVal(column, &data, &length) : reader.GetValByName(name.c_str(), &data, &length);
        ReadValue(result, data, length);
        break;
    }
    case 9:
        reader.GetColNum(&count);
        reader.GetRowNum(&count);
        break;
    case 10:
    case 11:
    case 12: {
        Destination text(static_cast<std::size_t>(argument) * 5);
        if (operation == 10) reader.GetColNames(text.Data(), text.Size());
        if (operation == 11) reader.GetColName(argument % 4, text.Data(), text.Size(), argument % 2 == 0);
        if (operation == 12) reader.GetCursorName(text.Data(), text.Size());
        text.CheckCanary();
        break;
    }
    case 13:
        reader.GetTableColNum(column, &count);
        reader.GetTableRowNum(column, &count);
        break;
    case 14: reader.Close(); break;
    default: ReadByKeys(body, values, argument * 3); break;
    }
}

std::vector<std::string> SplitPackages(std::string_view text) {
    std::vector<std::string> packages;
    std::size_t start = 0;
    while (packages.size() + 1 < kMostPackages) {
        const std::size_t end = text.find(kPackageSeparator, start);
        if (end == std::string_view::npos) break;
        packages.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    packages.emplace_back(text.substr(start));
    return packages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 18) return 0;
    const bool complete = (data[0] & 1) != 0;
    const std::size_t operationCount = (data[0] >> 1) & 31;
    if (size < 1 + operationCount) return 0;
    const std::uint8_t* operations = data + 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1 + operationCount), size - 1 - operationCount);

    terv::RequestBuffer body;
    terv::TableState state;
    terv::ValueBuffer values;
    terv::test::QueuedPackages packages(body);
    packages.Answer(SplitPackages(text), complete);
    terv::ResultSets reader(state, body, values, packages);
    ReadByKeys(body, values, 7);
    for (std::size_t i = 0; i < operationCount; ++i) {
        const std::string before = body.Text();
        const int received = packages.received;
        Run(operations[i] & 15, operations[i] >> 4, reader, state, body, values);
        if (packages.received == received) Check(before == body.Text());
        CheckState(state);
    }
    return 0;
}
