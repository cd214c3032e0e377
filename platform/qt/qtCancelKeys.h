#pragma once
// Keys held down. Command-period on Linux: while the user holds Ctrl+. (or Esc) anywhere in the
// application, the process's cancel request is set (platform/cancel.h); releasing
// the key clears it. Long reads poll the request between chunks.
namespace kv::qt {

// Installs the application-wide key filter (once; later calls do nothing).
void installCancelKeys();

// Keeps the held-key table of platform/keyState.h current from every key event
// of the application (once; later calls do nothing).
void installKeyState();
// The program's key code of a Qt key; -1 for keys the program does not ask about.
int programKeyCode(int qtKey);

} // namespace kv::qt
