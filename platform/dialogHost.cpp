#include "platform/dialogHost.h"

namespace kv::host {

namespace {
DialogHost* installed = nullptr;
}

DialogHost* dialogHost() { return installed; }
void setDialogHost(DialogHost* h) { installed = h; }

} // namespace kv::host
