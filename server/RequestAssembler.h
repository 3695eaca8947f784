// Joins the chunks of one request as the queue worker takes them off the request
// queue, through the transport's chunk joiner with every check on: its shape (a whole
// header, a body length within the bytes received), its checksum and its sequence
// number. Used by the queue worker; never reads outside the chunks it is given, and
// refuses requests beyond a size bound.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "server/RequestHandler.h"
#include "server/ServerCodes.h"
#include "transport/Chunking.h"
#include "transport/MessageHeader.h"

namespace terv::server {

// Invariant: the joiner holds the bodies of the accepted chunks 0 .. NextSequence() - 1
// in order, never more than the bound; after Complete or Refused no chunk is taken.
class RequestAssembler {
public:
    enum class Status { NeedMore, Complete, Refused };

    explicit RequestAssembler(std::size_t maxBodyBytes);

    // Takes the next chunk (its sequence number must be NextSequence()).
    Status Add(std::span<const char> chunk);
    // Takes a whole request handed over in one piece, not cut into chunks (as a driver
    // gets it): its header and all of its body, with no checksum to check.
    Status AddWholeMessage(std::span<const char> message);

    // The sequence number of the chunk to take next.
    int NextSequence() const { return joiner_.NextSequence(); }
    // The header of chunk 0 as read (all zero/empty before a readable chunk 0).
    const MessageHeader& FirstHeader() const { return firstHeader_; }
    // Why the request was refused, after Refused.
    ServerCode RefusalCode() const { return refusalCode_; }
    const std::string& RefusalDetail() const { return refusalDetail_; }
    // The whole request, after Complete: chunk 0's header with the joined body.
    Request TakeRequest();

private:
    Status Refuse(ServerCode code, std::string detail);

    std::size_t maxBodyBytes_;
    ReceiveBuffer buffer_;
    ChunkJoiner joiner_;
    bool finished_ = false;
    MessageHeader firstHeader_;
    ServerCode refusalCode_ = ServerCode::Ok;
    std::string refusalDetail_;
};

}  // namespace terv::server
