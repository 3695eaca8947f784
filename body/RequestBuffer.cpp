#include "body/RequestBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "body/TextRoutines.h"
#include "platform/os/Os.h"
#include "util/Base64.h"

namespace terv {
namespace {

constexpr char kBase64Prefix[] = "_BASE64_";
// Capacity from which the buffer is a large block of whole huge pages: a body this
// large is being filled, and its fresh pages come cheaper as huge pages. Its size is
// kept to whole huge pages, so that every huge page of it can be one where the kernel
// placed the mapping on a huge-page boundary (neither mmap nor mremap promises that).
constexpr std::size_t kLargeBlockFrom = std::size_t{4} << 20;
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
// A reference key is the prefix and a key that GetVal accepts, so it may be longer
// than the keys of applications; its look-up allows for that, so that every value
// SetVal accepted can be read back.
constexpr std::size_t kMaxReferenceKeyLength = sizeof kBase64Prefix - 1 + kMaxKeyLength;

std::string ReferenceKey(const char* key) { return std::string(kBase64Prefix) + key; }

}  // namespace

RequestBuffer::RequestBuffer() { Reset(); }

int RequestBuffer::Length() const {
    if (!text_) return 0;
    if (knownLength_ == kLengthUnknown)
        knownLength_ = static_cast<int>(strnlen(text_.get(), static_cast<std::size_t>(capacity_)));
    return knownLength_;
}

bool RequestBuffer::Reserve(std::size_t capacity) { return GrowTo(capacity); }

bool RequestBuffer::Append(std::string_view raw) {
    const std::size_t length = static_cast<std::size_t>(Length());
    if (!text_ || length + raw.size() + 1 > static_cast<std::size_t>(capacity_)) return false;
    // Raw text that may hold a table key's pair ends the appending of such keys unsearched.
    if (raw.find("&_") != std::string_view::npos || (length == 0 && raw.substr(0, 1) == "_")) tableKeys_.LoseTrack();
    std::memcpy(text_.get() + length, raw.data(), raw.size());
    text_.get()[length + raw.size()] = '\0';
    knownLength_ = static_cast<int>(length + raw.size());
    return true;
}

char* RequestBuffer::AppendRoom(std::size_t most) {
    const std::size_t length = static_cast<std::size_t>(Length());
    if (!GrowForAppend(length + most + 1 + kReserve)) return nullptr;
    return text_.get() + length;
}

void RequestBuffer::Appended(std::size_t written) {
    const std::size_t length = static_cast<std::size_t>(Length()) + written;
    text_.get()[length] = '\0';
    knownLength_ = static_cast<int>(length);
}

int RequestBuffer::Reset() {
    knownLength_ = 0;
    tableKeys_.Forget();
    if (text_ && capacity_ != kInitialCapacity) {
        text_.reset();
        text_.get_deleter().mappedBytes = 0;
        capacity_ = 0;
    }
    if (!text_) {
        text_.reset(static_cast<char*>(std::malloc(kInitialCapacity)));
        if (!text_) return kCallBufferFailed;
        capacity_ = kInitialCapacity;
    }
    std::memset(text_.get(), 0, static_cast<std::size_t>(capacity_));
    return 0;
}

void RequestBuffer::Clear() {
    if (text_) text_.get()[0] = '\0';
    knownLength_ = 0;
    tableKeys_.Forget();
}

void RequestBufferRelease::operator()(char* text) const {
    if (mappedBytes != 0) {
        os::ReleaseLargeBlock(text, mappedBytes);
    } else {
        std::free(text);
    }
}

bool RequestBuffer::GrowTo(std::size_t capacity) {
    if (capacity > INT_MAX) return false;
    if (text_ && capacity <= static_cast<std::size_t>(capacity_)) return true;
    const bool fresh = !text_;
    const bool large = capacity >= kLargeBlockFrom || text_.get_deleter().mappedBytes != 0;
    if (!(large ? GrowLargeBlock(capacity) : GrowHeapBlock(capacity))) return false;
    if (fresh) text_.get()[0] = '\0';
    text_.get()[capacity - 1] = '\0';
    capacity_ = static_cast<int>(capacity);
    return true;
}

bool RequestBuffer::GrowHeapBlock(std::size_t capacity) {
    char* grown = static_cast<char*>(std::realloc(text_.get(), capacity));
    if (grown == nullptr) return false;
    text_.release();
    text_.reset(grown);
    return true;
}

bool RequestBuffer::GrowLargeBlock(std::size_t capacity) {
    const std::size_t bytes = (capacity + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    std::size_t& mappedBytes = text_.get_deleter().mappedBytes;
    if (mappedBytes >= capacity) return true;
    if (mappedBytes != 0) {
        char* moved = static_cast<char*>(os::ResizeLargeBlock(text_.get(), mappedBytes, bytes));
        if (moved == nullptr) return false;
        text_.release();
        text_.reset(moved);
        mappedBytes = bytes;
        return true;
    }
    char* block = static_cast<char*>(os::AllocateLargeBlock(bytes));
    if (block == nullptr) return false;
    os::AdviseHugePages(block, bytes);
    if (text_) std::memcpy(block, text_.get(), static_cast<std::size_t>(capacity_));
    text_.reset(block);
    mappedBytes = bytes;
    return true;
}

bool RequestBuffer::GrowForAppend(std::size_t needed) {
    const std::size_t capacity = text_ ? static_cast<std::size_t>(capacity_) : 0;
    if (needed <= capacity) return true;
    const std::size_t grown = capacity + std::max<std::size_t>(capacity / 2, kInitialCapacity);
    return (grown > needed && grown <= INT_MAX && GrowTo(grown)) || GrowTo(needed);
}

int RequestBuffer::TakeAnswer(const char* answer, int length) {
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (!GrowTo(size + 1)) return kCallBufferFailed;
    if (size > 0) std::memmove(text_.get(), answer, size);
    text_.get()[size] = '\0';
    // An answer may hold a NUL byte of its own; the text ends at the first.
    knownLength_ = kLengthUnknown;
    tableKeys_.LoseTrack();
    return 0;
}

int RequestBuffer::SetValue(const char* key, const char* value) {
    if (value == nullptr) return kSetValueRefused;
    const std::size_t textLength = static_cast<std::size_t>(Length());
    const std::size_t valueLength = std::strlen(value);
    const std::string_view keyText = key ? key : "";
    // The pair is measured escaped, so that the reserve holds after every write.
    const std::size_t needed = textLength + PairLength(keyText, value, textLength) + 1 + kReserve;
    if (!GrowForAppend(std::max(needed, textLength + valueLength + 1 + kReserve))) return kSetValueBufferFull;
    // A key with no earlier pair is appended without searching the body for one; an
    // empty key writes the whole text, whose keys are then unknown.
    if (keyText.empty()) tableKeys_.LoseTrack();
    const bool replace = !tableKeys_.FirstOfItsKey(keyText);
    std::size_t newLength = textLength;
    const int result =
        PutPair(key, value, text_.get(), textLength, static_cast<std::size_t>(capacity_), replace, &newLength);
    knownLength_ = static_cast<int>(newLength);
    return result;
}

int RequestBuffer::GetValue(const char* key, char* destination, int size) const {
    if (destination == nullptr) return kGetValueNotFound;
    if (!text_) return kGetValueNoBody;
    if (size < 1) return kGetValueSizeTooSmall;
    *destination = '\0';
    const char* span = nullptr;
    std::size_t spanLength = 0;
    const int found = FindValue(key, Whole(), &span, &spanLength);
    if (found == kKeyTooLong) return kGetValueKeyTooLong;
    if (found != kFound) return kGetValueNotFound;
    const std::size_t limit = static_cast<std::size_t>(size);
    if (key == nullptr || *key == '\0') {
        // The whole body, escapes kept.
        const std::size_t copied = std::min(spanLength, limit);
        std::memcpy(destination, span, copied);
        if (spanLength > limit) return kGetValueCut;
        destination[copied] = '\0';
        return kGetValueOk;
    }
    bool complete = false;
    const std::size_t written = UnescapePairBounded(span, spanLength, destination, limit, &complete);
    if (!complete) return kGetValueCut;
    destination[written] = '\0';
    return kGetValueOk;
}

int RequestBuffer::SetVal(const char* key, const void* data, int length) {
    if (key == nullptr || data == nullptr) return kSetValMissingArgument;
    if (std::strlen(key) >= kMaxKeyLength) return kSetValKeyTooLong;
    if (length <= 0) return SetValue(key, static_cast<const char*>(data));
    const std::string reference = ReferenceKey(key);
    if (SetValue(key, reference.c_str()) != kSetValueOk) return kSetValReferenceFailed;
    CBase64 codec;
    char* encoded = nullptr;
    int encodedLength = 0;
    if (!codec.Encode(data, length, &encoded, &encodedLength)) return kSetValEncodeFailed;
    return SetValue(reference.c_str(), encoded);
}

int RequestBuffer::GetVal(const char* key, char** data, int* length, ValueBuffer& values) const {
    if (key == nullptr || data == nullptr || length == nullptr) return kGetValMissingArgument;
    *data = nullptr;
    *length = 0;
    if (std::strlen(key) > kMaxKeyLength) return kGetValKeyTooLong;
    const char* span = nullptr;
    std::size_t spanLength = 0;
    if (!text_ || FindValue(key, Whole(), &span, &spanLength) != kFound) return kGetValNotFound;
    if (!values.Resize(spanLength + 1)) return kGetValBufferFailed;
    const std::size_t valueLength = UnescapePair(span, spanLength, values.Data());
    const std::string reference = ReferenceKey(key);
    if (std::string_view(values.Data(), valueLength).substr(0, reference.size()) != reference) {
        *data = values.Data();
        *length = static_cast<int>(valueLength);
        return kGetValOk;
    }
    if (FindValue(reference.c_str(), Whole(), &span, &spanLength, kMaxReferenceKeyLength) != kFound) {
        *data = values.Data();
        return kGetValNoBase64Pair;
    }
    if (!values.Resize(spanLength + 1)) return kGetValDecodeBufferFailed;
    const std::size_t encodedLength = UnescapePair(span, spanLength, values.Data());
    int decoded = 0;
    if (!Base64DecodeBuffer(values.Data(), static_cast<int>(encodedLength), values.Data(), &decoded))
        return kGetValDecodeFailed;
    *data = values.Data();
    *length = decoded;
    return kGetValOk;
}

int RequestBuffer::GetErr(int* number, char* message) const {
    char scratch[13];
    if (number != nullptr && GetValue("_ERRNO", scratch, 12) == kGetValueOk) *number = LeadingDecimal(scratch);
    GetErrorMsg(message);
    return 0;
}

int RequestBuffer::GetErrorCode(int* number) const {
    char scratch[13];
    if (number == nullptr || GetValue("_ERRNO", scratch, 12) != kGetValueOk) return kErrorFieldMissing;
    *number = LeadingDecimal(scratch);
    return kErrorFieldOk;
}

int RequestBuffer::GetErrorMsg(char* message) const {
    const int result = GetValue("_ERRMSG", message, kMessageSize);
    // A message cut to the destination's size is still terminated inside it.
    if (result == kGetValueCut) message[kMessageSize] = '\0';
    return result == kGetValueOk ? kErrorFieldOk : kErrorFieldMissing;
}

}  // namespace terv
