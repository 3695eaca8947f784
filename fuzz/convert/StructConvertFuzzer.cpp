// The structure-declaration parser and the record converter on any declaration and any
// record bytes. The first byte tells whether the records are cut to a whole number of
// them; then comes the declaration text up to a NUL, then the records. An accepted
// layout must keep every member inside the record; the conversion must succeed
// exactly when the length is a whole number of records, give the bytes of a
// member-by-member reversal between areas and in place alike, and converting back
// must give the records again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codes/LibraryCodes.h"
#include "convert/RecordLayout.h"
#include "convert/StructConvert.h"

namespace {

constexpr std::uint8_t kWholeRecords = 1;
constexpr int kLittleEndian = 0;
constexpr int kBigEndian = 1;

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckLayout(const terv::RecordLayout& layout) {
    Check(layout.memberCount > 0 && layout.memberCount <= terv::kMaximumMembers && layout.recordSize > 0);
    for (int i = 0; i < layout.memberCount; ++i) {
        const terv::MemberLayout& member = layout.members[i];
        Check(std::memchr(member.name, '\0', sizeof member.name) != nullptr);
        Check(member.count >= 0 && member.elementSize > 0 && member.offset >= 0);
        Check(static_cast<long long>(member.count) * member.elementSize == member.totalSize);
        Check(static_cast<long long>(member.offset) + member.totalSize <= layout.recordSize);
    }
}

// Every numeric element reversed, character members copied, gaps as in `expected`.
void ReverseByMember(const terv::RecordLayout& layout, const std::vector<char>& records, std::vector<char>& expected) {
    const std::size_t recordSize = static_cast<std::size_t>(layout.recordSize);
    for (std::size_t record = 0; record < records.size() / recordSize; ++record) {
        for (int i = 0; i < layout.memberCount; ++i) {
            const terv::MemberLayout& member = layout.members[i];
            const std::size_t elementSize =
                member.baseType == terv::BaseType::charType ? 1 : static_cast<std::size_t>(member.elementSize);
            for (std::size_t element = 0; element < static_cast<std::size_t>(member.totalSize) / elementSize;
                 ++element) {
                const std::size_t start =
                    record * recordSize + static_cast<std::size_t>(member.offset) + element * elementSize;
                for (std::size_t byte = 0; byte < elementSize; ++byte) {
                    expected[start + byte] = records[start + elementSize - 1 - byte];
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    const std::uint8_t form = data[0];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const std::size_t restLength = size - 1;
    const std::size_t declarationLength = strnlen(rest, restLength);
    const std::string declaration(rest, declarationLength);
    std::vector<char> records;
    records.reserve(1);  // never a null area, which the converter refuses
    if (declarationLength < restLength) records.assign(rest + declarationLength + 1, rest + restLength);

    static terv::RecordLayout layout;
    const terv::DeclarationError error = terv::ParseDeclaration(declaration.c_str(), layout);
    const bool accepted = error == terv::DeclarationError::none;
    if (accepted) {
        CheckLayout(layout);
        if ((form & kWholeRecords) != 0)
            records.resize(records.size() / static_cast<std::size_t>(layout.recordSize) *
                           static_cast<std::size_t>(layout.recordSize));
    }
    const int length = static_cast<int>(records.size());
    std::vector<char> converted(records);
    converted.reserve(1);
    const int result = terv::ConvertRecords(declaration.c_str(), kLittleEndian, records.data(), length, kBigEndian,
                                            converted.data(), length);
    const bool whole = accepted && records.size() % static_cast<std::size_t>(layout.recordSize) == 0;
    Check((result == terv::kConvertSucceeded) == whole);
    if (!whole) {
        Check(converted == records);
        return 0;
    }
    std::vector<char> expected(records);
    ReverseByMember(layout, records, expected);
    Check(converted == expected);

    std::vector<char> inPlace(records);
    inPlace.reserve(1);
    Check(terv::ConvertRecords(declaration.c_str(), kBigEndian, inPlace.data(), length, kLittleEndian, inPlace.data(),
                               length) == terv::kConvertSucceeded);
    Check(inPlace == expected);
    std::vector<char> back(records);
    back.reserve(1);
    Check(terv::ConvertRecords(declaration.c_str(), kBigEndian, converted.data(), length, kLittleEndian, back.data(),
                               length) == terv::kConvertSucceeded);
    Check(back == records);
    return 0;
}
