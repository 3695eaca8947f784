// The client object: everything one application conversation with a server group
// needs (connect names, the request buffer, transaction and answer state, settings).
// One per handle, used by one thread at a time; created and destroyed on any thread.
// Shared between wrappers that were assigned to each other: the last wrapper that
// lets go of it destroys it.
#pragma once

#include <atomic>

#include "body/RequestBuffer.h"
#include "body/ValueBuffer.h"

class CTERVCliBase {
public:
    // Registers the object; throws std::bad_alloc when the registry cannot grow.
    CTERVCliBase();
    CTERVCliBase(const CTERVCliBase&) = delete;
    CTERVCliBase& operator=(const CTERVCliBase&) = delete;
    virtual ~CTERVCliBase();

    // Wrapper sharing: a new wrapper takes a share, Release drops one and destroys
    // the object with the last.
    void AddWrapper() { wrappers_.fetch_add(1, std::memory_order_relaxed); }
    static void Release(CTERVCliBase* client);

    int GetVersion(int* version);
    int BeginWrite();
    int GetCommLen(int* length);

    int SetValue(const char* key, const char* value) { return request_.SetValue(key, value); }
    int GetValue(const char* key, char* buffer, int size) { return request_.GetValue(key, buffer, size); }
    int SetVal(const char* key, const void* data, int length) { return request_.SetVal(key, data, length); }
    int GetVal(const char* key, char** data, int* length) { return request_.GetVal(key, data, length, values_); }
    int GetErr(int* number, char* message) { return request_.GetErr(number, message); }
    int GetErrorCode(int* number) { return request_.GetErrorCode(number); }
    int GetErrorMsg(char* message) { return request_.GetErrorMsg(message); }

private:
    std::atomic<int> wrappers_{1};
    // Sent as "_CA" at the start of every request body.
    static constexpr const char* kVersionText = "2.3";
    terv::RequestBuffer request_;
    terv::ValueBuffer values_;
};
