#pragma once
// Starting outside programs. A program is given as a path or as a bare name
// looked up on PATH, and receives its arguments as an argument vector: no shell
// ever sees a file name, so quotes, "$(...)" and backticks in names stay text.
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The executable a program names: a name holding "/" when it is an executable
// file, else the first executable of that name in the folders of PATH.
std::optional<std::string> findProgram(const std::string& program);
// Starts the program with the arguments and does not wait for it (the child is
// reaped when it ends). 0, or 256 with the reason in *error.
int startProgram(const std::string& program, const std::vector<std::string>& args, std::string* error);

} // namespace kv
