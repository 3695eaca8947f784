// The PEM and DER readers of the libgcrypt implementation on any text: every block
// read is written again and read back unchanged (but for a header value's carriage
// returns at its end, which the line end of the written header takes), and the DER inside each block (and
// the whole input as DER) is walked item by item, into every constructed item, each
// item lying inside the bytes of the one around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cert/Der.h"
#include "cert/Pem.h"

namespace {

// Deeper nesting than any key or certificate has.
constexpr int kDeepestItem = 32;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Inside(std::string_view inner, std::string_view outer) {
    return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

void Walk(std::string_view bytes, int depth) {
    namespace der = terv::cert::der;
    der::Reader reader(bytes);
    der::Item item;
    while (!reader.AtEnd() && reader.Next(item)) {
        Check(Inside(item.whole, bytes) && Inside(item.content, item.whole));
        Check(!item.whole.empty() && static_cast<unsigned char>(item.whole[0]) == item.tag);
        if (item.tag == der::kObjectIdentifier) der::ObjectIdentifierText(item.content);
        if (item.tag == der::kInteger) {
            std::int64_t value = 0;
            der::IntegerValue(item.content, value);
            Check(Inside(der::UnsignedMagnitude(item.content), item.content) ||
                  der::UnsignedMagnitude(item.content).empty());
        }
        if ((item.tag & 0x20) != 0 && depth < kDeepestItem) Walk(item.content, depth + 1);
    }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers WithoutTrailingReturns(Headers headers) {
    for (auto& [name, value] : headers) {
        while (!value.empty() && value.back() == '\r') value.pop_back();
    }
    return headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pem = terv::cert::pem;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Walk(text, 0);
    for (const pem::Block& block : pem::ReadBlocks(text)) {
        Walk(block.der, 0);
        for (const auto& [name, value] : block.headers) pem::HeaderValue(block, name);
        const std::vector<pem::Block> again = pem::ReadBlocks(pem::WriteBlock(block));
        Check(again.size() == 1);
        Check(again[0].label == block.label && again[0].der == block.der &&
              WithoutTrailingReturns(again[0].headers) == WithoutTrailingReturns(block.headers));
    }
    return 0;
}
