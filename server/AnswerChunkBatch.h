// The put items of a run of one answer's chunks, for VMSG_PutMany or (one item)
// VMSG_PutEx: each chunk written into room the batch keeps between uses, under the
// answer's message id and client identity, its sequence number as its sequence text,
// expiring with the answer. Used by the queue worker for answers and by the
// publication sender; no I/O.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "server/AnswerPackages.h"
#include "transport/vmsgapi.h"

namespace terv::server {

class AnswerChunkBatch {
public:
    // Writes chunks first .. first + count - 1 of `chunks` and makes their items.
    void Fill(const AnswerChunkWriter& chunks, std::size_t first, std::size_t count, std::string_view messageId,
              std::string_view clientIdentity, int expirySeconds);

    // The items of the last Fill, in chunk order; each points at its descriptor.
    std::vector<VmsgPutItem>& Items() { return items_; }

private:
    std::vector<char> bytes_;
    VmsgPutOptions options_ = MakeVmsgPutOptions();
    std::vector<VmsgMessageDescriptor> descriptors_;
    std::vector<VmsgPutItem> items_;
};

}  // namespace terv::server
