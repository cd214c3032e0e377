#pragma once
// The process-wide cancel request of long operations (Command-period). The user
// interface sets it while the user holds Ctrl+. or Esc and clears it when the key
// is released; tests set it directly. Long reads poll it between chunks and stop
// with 257 (cancelled by the user). Readers only look; they never clear it.
namespace kv {

bool cancelRequested();
void setCancelRequested(bool requested);

} // namespace kv
