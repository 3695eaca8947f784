// The request buffer of a client object: the parameter list being built, or the
// answer just received, as one NUL-terminated text. Writers keep a reserve of free
// bytes behind the text so that the request trailer always fits. Used by the client
// object only. Never throws; failures are the result codes of codes/LibraryCodes.h.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "body/TableKeys.h"
#include "body/ValueBuffer.h"
#include "codes/LibraryCodes.h"

namespace terv {

// How the request buffer's text is given back: it comes from the C heap or, when
// mappedBytes is not 0, is a large block of that many bytes (platform/os), which grows
// without a copy.
struct RequestBufferRelease {
    std::size_t mappedBytes = 0;
    void operator()(char* text) const;
};

class RequestBuffer {
public:
    static constexpr int kInitialCapacity = 32000;
    static constexpr int kReserve = 4000;

    // Allocates kInitialCapacity zero bytes; on failure the capacity is 0 and Reset
    // tries again.
    RequestBuffer();

    // A writable text may be changed behind the buffer's back: the length is measured
    // again at its next use, and no key counts as new until the next body.
    char* Text() {
        knownLength_ = kLengthUnknown;
        tableKeys_.LoseTrack();
        return text_.get();
    }
    const char* Text() const { return text_.get(); }
    int Capacity() const { return capacity_; }
    // Length of the text up to its first NUL; 0 without a buffer. Kept by the writers
    // of this class, so that appending row after row does not measure the body again.
    int Length() const;

    // Grows the buffer to at least `capacity` bytes keeping the text; false when it
    // cannot (text and capacity unchanged).
    bool Reserve(std::size_t capacity);
    // Appends `raw` as it stands after the text; false, nothing written, when the text,
    // `raw` and a terminator would not fit into the capacity.
    bool Append(std::string_view raw);
    // Room after the text for a writer that appends in place: at least `most` bytes, a
    // terminator and the reserve. When the buffer must grow it grows by half again, so
    // that a body built row by row is copied a few times, not once a row. nullptr when
    // it cannot grow (text unchanged). The writer then tells what it wrote with
    // Appended, which must be no more than `most` bytes and hold no byte-cell pair.
    char* AppendRoom(std::size_t most);
    void Appended(std::size_t written);

    // Starts an empty body: brings the buffer back to kInitialCapacity zero bytes.
    // kCallBufferFailed when no buffer can be had.
    int Reset();
    // Replaces the text by `length` bytes of an answer and a NUL, growing the buffer to
    // length + 1 when needed. kCallBufferFailed when it cannot grow (the answer is
    // lost, the text stays).
    int TakeAnswer(const char* answer, int length);
    // Empties the text (first byte NUL).
    void Clear();

    // The value operations; their codes are SetValueResult, GetValueResult,
    // SetValResult and GetValResult. GetVal hands out the value in `values`.
    int SetValue(const char* key, const char* value);
    int GetValue(const char* key, char* destination, int size) const;
    int SetVal(const char* key, const void* data, int length);
    int GetVal(const char* key, char** data, int* length, ValueBuffer& values) const;

    // Error number and message of an answer ("_ERRNO", "_ERRMSG"); the message
    // destination holds 32000 characters and a terminator. GetErr always gives 0;
    // the other two give ErrorFieldResult.
    static constexpr int kMessageSize = 32000;
    int GetErr(int* number, char* message) const;
    int GetErrorCode(int* number) const;
    int GetErrorMsg(char* message) const;

private:
    // The text with its kept length, for the searches.
    std::string_view Whole() const { return {text_.get(), static_cast<std::size_t>(Length())}; }
    // Grows to at least `capacity` bytes keeping the text; false when that fails.
    bool GrowTo(std::size_t capacity);
    // Grows to at least `needed` bytes, by half again when it can, for the appenders.
    bool GrowForAppend(std::size_t needed);

    // Grows to `capacity` bytes on the C heap, or in a large block of whole huge pages
    // once the buffer is that large; false (text and capacity unchanged) when it cannot.
    bool GrowHeapBlock(std::size_t capacity);
    bool GrowLargeBlock(std::size_t capacity);

    std::unique_ptr<char, RequestBufferRelease> text_;
    int capacity_ = 0;
    static constexpr int kLengthUnknown = -1;
    mutable int knownLength_ = kLengthUnknown;
    // Lets SetValue append a byte cell's pairs without searching for earlier ones.
    TableKeys tableKeys_;
};

}  // namespace terv
