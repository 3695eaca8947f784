#include "client/ClientObject.h"

#include "client/Registry.h"

CTERVCliBase::CTERVCliBase() { terv::RegisterClient(this); }

CTERVCliBase::~CTERVCliBase() { terv::UnregisterClient(this); }

void CTERVCliBase::Release(CTERVCliBase* client) {
    if (client != nullptr && client->wrappers_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete client;
}

int CTERVCliBase::GetVersion(int* version) {
    if (version == nullptr) return 1;
    *version = 1;
    return 0;
}

int CTERVCliBase::BeginWrite() {
    if (request_.Reset() != 0) return 1;
    request_.SetValue("_CA", kVersionText);
    request_.SetValue("_ENDIAN", "0");
    return 0;
}

int CTERVCliBase::GetCommLen(int* length) {
    if (length == nullptr) return 1;
    *length = request_.Length();
    return 0;
}
