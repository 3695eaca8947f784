#include "body/RequestBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "body/TextRoutines.h"
#include "util/Base64.h"

namespace terv {
namespace {

constexpr char kBase64Prefix[] = "_BASE64_";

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
    std::memcpy(text_.get() + length, raw.data(), raw.size());
    text_.get()[length + raw.size()] = '\0';
    knownLength_ = static_cast<int>(length + raw.size());
    return true;
}

int RequestBuffer::Reset() {
    knownLength_ = 0;
    if (text_ && capacity_ != kInitialCapacity) {
        text_.reset();
        capacity_ = 0;
    }
    if (!text_) {
        text_.reset(static_cast<char*>(std::malloc(kInitialCapacity)));
        if (!text_) return 1;
        capacity_ = kInitialCapacity;
    }
    std::memset(text_.get(), 0, static_cast<std::size_t>(capacity_));
    return 0;
}

void RequestBuffer::Clear() {
    if (text_) text_.get()[0] = '\0';
    knownLength_ = 0;
}

bool RequestBuffer::GrowTo(std::size_t capacity) {
    if (capacity > INT_MAX) return false;
    if (text_ && capacity <= static_cast<std::size_t>(capacity_)) return true;
    char* grown = static_cast<char*>(std::realloc(text_.get(), capacity));
    if (grown == nullptr) return false;
    if (!text_) grown[0] = '\0';
    text_.release();
    text_.reset(grown);
    grown[capacity - 1] = '\0';
    capacity_ = static_cast<int>(capacity);
    return true;
}

int RequestBuffer::TakeAnswer(const char* answer, int length) {
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (!GrowTo(size + 1)) return 1;
    if (size > 0) std::memmove(text_.get(), answer, size);
    text_.get()[size] = '\0';
    // An answer may hold a NUL byte of its own; the text ends at the first.
    knownLength_ = kLengthUnknown;
    return 0;
}

int RequestBuffer::SetValue(const char* key, const char* value) {
    if (value == nullptr) return kValueRefused;
    const std::size_t textLength = static_cast<std::size_t>(Length());
    const std::size_t valueLength = std::strlen(value);
    const std::string_view keyText = key ? key : "";
    // The pair is measured escaped, so that the reserve holds after every write.
    const std::size_t needed = textLength + PairLength(keyText, value, textLength) + 1 + kReserve;
    const std::size_t capacity = static_cast<std::size_t>(capacity_);
    if (textLength + valueLength + kReserve > capacity || needed > capacity) {
        if (!GrowTo(std::max(capacity + valueLength, needed))) return kBufferFull;
    }
    knownLength_ = kLengthUnknown;
    return PutPair(key, value, text_.get(), static_cast<std::size_t>(capacity_), true);
}

int RequestBuffer::GetValue(const char* key, char* destination, int size) const {
    if (destination == nullptr) return kNoDestination;
    if (!text_) return kNoBody;
    if (size < 1) return kSizeTooSmall;
    *destination = '\0';
    const char* span = nullptr;
    std::size_t spanLength = 0;
    const int found = FindValue(key, text_.get(), &span, &spanLength);
    if (found == kKeyTooLong) return kGetKeyTooLong;
    if (found != kFound) return kNoDestination;
    const std::size_t limit = static_cast<std::size_t>(size);
    if (key == nullptr || *key == '\0') {
        // The whole body, escapes kept.
        const std::size_t copied = std::min(spanLength, limit);
        std::memcpy(destination, span, copied);
        if (spanLength > limit) return kValueCut;
        destination[copied] = '\0';
        return kValueOk;
    }
    bool complete = false;
    const std::size_t written = UnescapePairBounded(span, spanLength, destination, limit, &complete);
    if (!complete) return kValueCut;
    destination[written] = '\0';
    return kValueOk;
}

int RequestBuffer::SetVal(const char* key, const void* data, int length) {
    if (key == nullptr || data == nullptr) return kValMissingArgument;
    if (std::strlen(key) >= kMaxKeyLength) return kValKeyTooLong;
    if (length <= 0) return SetValue(key, static_cast<const char*>(data));
    const std::string reference = ReferenceKey(key);
    if (SetValue(key, reference.c_str()) != kValueOk) return kValReferenceFailed;
    CBase64 codec;
    char* encoded = nullptr;
    int encodedLength = 0;
    if (!codec.Encode(data, length, &encoded, &encodedLength)) return kValEncodeFailed;
    return SetValue(reference.c_str(), encoded);
}

int RequestBuffer::GetVal(const char* key, char** data, int* length, ValueBuffer& values) const {
    if (key == nullptr || data == nullptr || length == nullptr) return kValMissingArgument;
    *data = nullptr;
    *length = 0;
    if (std::strlen(key) > kMaxKeyLength) return kValKeyTooLong;
    const char* span = nullptr;
    std::size_t spanLength = 0;
    if (FindValue(key, text_.get(), &span, &spanLength) != kFound) return kValReferenceFailed;
    if (!values.Resize(spanLength + 1)) return kValEncodeFailed;
    const std::size_t valueLength = UnescapePair(span, spanLength, values.Data());
    const std::string reference = ReferenceKey(key);
    if (std::string_view(values.Data(), valueLength).substr(0, reference.size()) != reference) {
        *data = values.Data();
        *length = static_cast<int>(valueLength);
        return kValueOk;
    }
    if (FindValue(reference.c_str(), text_.get(), &span, &spanLength) != kFound) {
        *data = values.Data();
        return kValNoBase64Pair;
    }
    if (!values.Resize(spanLength + 1)) return kValBufferFailed;
    const std::size_t encodedLength = UnescapePair(span, spanLength, values.Data());
    int decoded = 0;
    if (!Base64DecodeBuffer(values.Data(), static_cast<int>(encodedLength), values.Data(), &decoded))
        return kValDecodeFailed;
    *data = values.Data();
    *length = decoded;
    return kValueOk;
}

int RequestBuffer::GetErr(int* number, char* message) const {
    char scratch[13];
    if (number != nullptr && GetValue("_ERRNO", scratch, 12) == kValueOk) *number = LeadingDecimal(scratch);
    GetErrorMsg(message);
    return 0;
}

int RequestBuffer::GetErrorCode(int* number) const {
    char scratch[13];
    if (number == nullptr || GetValue("_ERRNO", scratch, 12) != kValueOk) return 1;
    *number = LeadingDecimal(scratch);
    return 0;
}

int RequestBuffer::GetErrorMsg(char* message) const {
    const int result = GetValue("_ERRMSG", message, kMessageSize);
    // A message cut to the destination's size is still terminated inside it.
    if (result == kValueCut) message[kMessageSize] = '\0';
    return result == kValueOk ? 0 : 1;
}

}  // namespace terv
