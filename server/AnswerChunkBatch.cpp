/*
 * Lays out a run of chunks as put items that point into buffers the batch owns, so the items hold
 * only until the next Fill or the batch's end. Every buffer gets its full size before the loop,
 * because growing one later would move the bytes and descriptors already pointed at.
 */
#include "server/AnswerChunkBatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/FixedText.h"

namespace terv::server {

void AnswerChunkBatch::Fill(const AnswerChunkWriter& chunks, std::size_t first, std::size_t count,
                            std::string_view messageId, std::string_view clientIdentity, int expirySeconds) {
    bytes_.resize(count * kReceiveChunkCapacity);
    options_.timeout = expirySeconds;
    descriptors_.assign(count, MakeVmsgMessageDescriptor());
    items_.resize(count);
    for (std::size_t index = 0; index < count; ++index) {
        char* bytes = bytes_.data() + index * kReceiveChunkCapacity;
        VmsgMessageDescriptor& descriptor = descriptors_[index];
        descriptor.putMark = 1;
        // With 30 seconds the options take 30 and this field 30000; expirySeconds may be at most
        // 2147483 for the product to fit.
        descriptor.expiry = expirySeconds * 1000;
        FillField(descriptor.messageId, kVmsgMessageIdSize, messageId);
        std::snprintf(descriptor.sequenceText, kVmsgSequenceTextSize, "%zu", first + index);
        if (!clientIdentity.empty())
            std::memcpy(descriptor.clientIdentity, clientIdentity.data(),
                        std::min(clientIdentity.size(), kVmsgClientIdentitySize));
        descriptor.messageLength = static_cast<std::int32_t>(chunks.Write(first + index, bytes));
        items_[index] = VmsgPutItem{&descriptor, &options_, descriptor.messageLength, bytes, 0, 0};
    }
}

}  // namespace terv::server
