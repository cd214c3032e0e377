#pragma once
// Command-period on Linux: while the user holds Ctrl+. (or Esc) anywhere in the
// application, the process's cancel request is set (platform/cancel.h); releasing
// the key clears it. Long reads poll the request between chunks.
namespace kv::qt {

// Installs the application-wide key filter (once; later calls do nothing).
void installCancelKeys();

} // namespace kv::qt
