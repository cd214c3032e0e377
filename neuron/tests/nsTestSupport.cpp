/*
 * Captures printed text, runs Python helper scripts, swaps the application's configuration for the
 * length of a test and makes repeatable input data. Printed text arrives through the main dispatch
 * queue, so the capture drains that queue before it reads or changes hands. Configuration tests
 * first start the application in a temporary folder, then replace its file and put the old text
 * back. A global test environment sets up the value registry before the first test runs and takes
 * it down after the last.
 */
#include "neuron/tests/nsTestSupport.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsvalue.h"
#include "platform/dispatch.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace nstest {

PrintedText::PrintedText() : old_(kv::log::setSink(this))
{
    kv::dispatch::drainMainQueue(); // text of earlier tests goes to the sink before
    text_.clear();
    pieces_.clear();
    ns_print_set_enabled(NS_TRUE);
}

// The queue is drained while this object is still the sink, so late text ends here and not in the
// previous sink. Captures that overlap must end in reverse order, since each puts back the sink it
// found.
PrintedText::~PrintedText()
{
    ns_print_set_enabled(NS_FALSE);
    kv::dispatch::drainMainQueue();
    kv::log::setSink(old_);
}

// Returns what has been printed since the last take and forgets it, the pieces included, so call
// pieces() first when both are needed.
std::string PrintedText::take()
{
    kv::dispatch::drainMainQueue();
    std::string t = std::move(text_);
    text_.clear();
    pieces_.clear();
    return t;
}

std::vector<std::string> PrintedText::pieces()
{
    kv::dispatch::drainMainQueue();
    return pieces_;
}

// Keeps the text twice: joined, and split as the separate calls delivered it.
void PrintedText::write(std::string_view text)
{
    text_.append(text);
    pieces_.emplace_back(text);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so a read that follows sees the
    // whole text.
    std::ofstream(path) << text;
}

PythonRun runPython(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/python3", std::string(KD_TEST_DATA_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    const kdtest::ChildRun run = kdtest::runChild(argv);
    return PythonRun{run.exitCode, run.out};
}

bool pythonHas(const std::string& module)
{
    return kdtest::runChild({"/usr/bin/python3", "-c", "import " + module}).exitCode == 0;
}

std::vector<NeuronSection> neuronSections(const std::string& path)
{
    const PythonRun run = runPython("hoc_areas.py", {path});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::vector<NeuronSection> out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        NeuronSection s;
        std::istringstream l(line);
        // Lines that do not parse as kind, points, length and area, or that name another kind, are
        // skipped.
        if (l >> s.kind >> s.points >> s.length >> s.area && (s.kind == "soma" || s.kind == "dend" || s.kind == "apic" || s.kind == "axon"))
            out.push_back(s);
    }
    // A fixed order lets two cells be compared section by section. Sections equal in kind and
    // length may come out in either order.
    std::sort(out.begin(), out.end(), [](const NeuronSection& a, const NeuronSection& b) {
        return std::tie(a.kind, a.length) < std::tie(b.kind, b.length);
    });
    return out;
}

void startTracingInOwnFolder()
{
    // Static, so the folder outlasts this call and stays in place for later tests. The variable is
    // set just around app_startup(), and a second call finds configFile filled and does nothing.
    static kdtest::TempFolder support("tracing-support");
    if (app_startup_state().configFile.empty()) {
        kdtest::ScopedEnv env("XDG_DATA_HOME", support.dir().c_str());
        app_startup();
    }
}

// The start has to come first, because the path is not known before it. The old text is read
// before the new one overwrites it.
ConfigText::ConfigText(const std::string& text)
{
    startTracingInOwnFolder();
    file_ = app_startup_state().configFile;
    kept_ = readText(file_);
    writeText(file_, text);
}

ConfigText::~ConfigText()
{
    writeText(file_, kept_);
}

// True when the path contains one of the two test folder names; a path in a user's own home
// without them gives false.
bool ConfigText::usable() const
{
    return !file_.empty() &&
           (file_.find("test-home") != std::string::npos || file_.find("tracing-support") != std::string::npos);
}

std::vector<std::uint16_t> randomWords(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint16_t> words(n);
    for (std::uint16_t& w : words) {
        // Arithmetic wraps at 32 bits, and the upper half is used because the low bits of such a
        // generator repeat after short periods. The same seed gives the same words: seed 0 starts
        // with 1013904223 >> 16 = 15470.
        seed = seed * 1664525u + 1013904223u;
        w = std::uint16_t(seed >> 16);
    }
    return words;
}

// Writes SWC text: a soma as point 1, then for each branch a stem point joined to the soma and two
// tips at y = 20 and -20. Two branches give 1 + 2 x 3 = 7 points, and 0 gives the soma alone.
std::string forkedCell(int branches)
{
    std::string text = "# cell\n1 1 0 0 0 5 -1\n";
    int id = 2;
    for (int b = 0; b < branches; ++b) {
        const double x = 10.0 * (b + 1);
        text += std::to_string(id) + " 3 " + std::to_string(x) + " 0 0 1 1\n";
        // Keeps the stem's id as the parent of both tips: in the first branch the stem is 2 and
        // the tips are 3 and 4.
        const int fork = id++;
        text += std::to_string(id++) + " 3 " + std::to_string(x) + " 20 0 1 " + std::to_string(fork) + "\n";
        text += std::to_string(id++) + " 3 " + std::to_string(x) + " -20 0 1 " + std::to_string(fork) + "\n";
    }
    return text;
}

namespace {

// The registry as the library's start makes it: its mutex, the standard
// types and those of the other modules.
class Registry : public ::testing::Environment {
public:
    void SetUp() override
    {
        ns_mutex_construct(ns_value_db_mutex());
        ASSERT_EQ(ns_mutex_create(ns_value_db_mutex()), NS_NO_ERROR);
        ASSERT_EQ(ns_value_db_init(), NS_NO_ERROR);
        ASSERT_EQ(ns_value_db_register_std_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_progress_register_value_type(), NS_NO_ERROR);
        ASSERT_EQ(ns_file_register_value_type(), NS_NO_ERROR);
    }
    // The reverse of SetUp: the registry is finalized while its mutex still exists.
    void TearDown() override
    {
        ns_value_db_finalize();
        ns_mutex_destruct(ns_value_db_mutex());
    }
};

// Runs during static initialization, ahead of the tests. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const registry = ::testing::AddGlobalTestEnvironment(new Registry);

} // namespace

} // namespace nstest
