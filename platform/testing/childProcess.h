#pragma once
// A program run by a test: started with an argument vector (no shell), its
// standard input and output on pipes, its output read line by line with a
// deadline. No GoogleTest here: the scenario programs that drive two running
// copies use it too.
#include <string>
#include <vector>

#include <sys/types.h>

namespace kdtest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // a child still running is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    // Writes line and a newline to the child's standard input.
    void send(const std::string& line);
    // The next line of output that starts with prefix (the lines before it are
    // kept in lines()); empty when none came within ms or the output ended.
    std::string expect(const std::string& prefix, int ms);
    // Every line read so far, and those of them that start with prefix.
    const std::vector<std::string>& lines() const { return lines_; }
    std::vector<std::string> seen(const std::string& prefix) const;
    // Ends the child's standard input (programs that read it then finish).
    void closeInput();
    // Reads the output to its end and waits for the child, at most ms for each;
    // answers its exit status, or -1 when it was killed or died of a signal.
    int finish(int ms);
    // Everything the child wrote so far that was not yet cut into lines.
    const std::string& pending() const { return buffer_; }

private:
    bool readSome(int ms);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
};

// Runs a program to its end: its exit status (-1 when it could not start or
// died of a signal) and all of its standard output.
struct ChildRun {
    int exitCode = -1;
    std::string out;
};
ChildRun runChild(const std::vector<std::string>& argv);

} // namespace kdtest
