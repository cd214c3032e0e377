#pragma once
// Failure messages of the socket layer, stored as the last socket error text.
// Both return 266 (message stored).
#include <string>

namespace kv::socketErrors {

int errorfC(const char* format, ...) __attribute__((format(printf, 1, 2)));
int errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string lastMessage();

} // namespace kv::socketErrors
