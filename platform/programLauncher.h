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
// A program built with this one that runs beside it: builtAt (its build path)
// when that is an executable file, else the file name beside the running program.
std::string companionProgram(const char* builtAt, const std::string& name);
// Starts the program with the arguments and does not wait for it (the child is
// reaped when it ends). 0, or 256 with the reason in *error.
int startProgram(const std::string& program, const std::vector<std::string>& args, std::string* error);

// Starts the program as a child that the caller waits for (waitProgram) or
// ends (endProgram); its process id in *pid. 0, or 256 with the reason in *error.
int spawnProgram(const std::string& program, const std::vector<std::string>& args, long* pid, std::string* error);
// spawnProgram with the child's standard output and error going to the file at
// outputPath (created or emptied) and its standard input from /dev/null.
int spawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
                 long* pid, std::string* error);
// Runs the program to its end with its standard output and error going to the
// file at outputPath (created or emptied), its standard input from /dev/null.
// 0 with the exit status in *exitStatus (128 + the signal for a child ended by
// one), or 256 with the reason in *error when it could not be started.
int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
               int* exitStatus, std::string* error);
// The exit status of the child once it has ended (reaped then); none while it
// runs (block: waits for it). A child ended by a signal answers 128 + the signal.
std::optional<int> waitProgram(long pid, bool block);
// Ends the child (SIGTERM, after a second SIGKILL) and reaps it.
void endProgram(long pid);

} // namespace kv
