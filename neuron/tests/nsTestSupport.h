#pragma once
// What the tests of the tracing library share: the text the library printed
// (collected from the log as the main queue delivers it) and the value-type
// registry, set up once per test program as the library's start does.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace nstest {

// Collects what reaches the log, with printing on for the object's life.
class PrintedText : public kv::log::Sink {
public:
    PrintedText();
    ~PrintedText() override;
    // Everything printed so far (delivering the queued appends first), and forgets it.
    std::string take();
    // The appends so far, one per print call.
    std::vector<std::string> pieces();

private:
    void write(std::string_view text) override;
    kv::log::Sink* old_;
    std::string text_;
    std::vector<std::string> pieces_;
};

// A whole text file ("" when it cannot be read), and a text file written whole.
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// Runs a Python script of tests/data with arguments; its exit status and output.
struct PythonRun {
    int exitCode = -1;
    std::string out;
};
PythonRun runPython(const std::string& script, const std::vector<std::string>& args);
// True when python3 can import the module.
bool pythonHas(const std::string& module);

// The sections NEURON makes of a HOC file, or of an SWC file through its own
// import (tests/data/hoc_areas.py): each one's kind (its name without the
// index: soma, dend, apic, axon), number of 3-D points, length and membrane
// area, sorted by kind and length. Empty when the script fails.
struct NeuronSection {
    std::string kind;
    int points = 0;
    double length = 0, area = 0;
};
std::vector<NeuronSection> neuronSections(const std::string& path);

// Runs the tracing start-up, once per process, with its support folder in a
// folder of this test program's own (the start-up keeps the folder it first
// found for the process's life).
void startTracingInOwnFolder();

// The configuration file of the tracing start-up with the given text for the
// object's life. Started here, the start-up places its support folder in a
// folder of this test program's own.
class ConfigText {
public:
    explicit ConfigText(const std::string& text);
    ~ConfigText();
    bool usable() const;

private:
    std::string file_, kept_;
};

// n pseudo-random 16-bit words, the same for the same seed.
std::vector<std::uint16_t> randomWords(std::size_t n, std::uint32_t seed);

// An SWC cell (a "# cell" line first): a soma with `branches` forks, each into two tips.
std::string forkedCell(int branches);

} // namespace nstest
