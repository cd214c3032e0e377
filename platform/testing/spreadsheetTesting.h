#pragma once
// Spreadsheet hand-overs in tests: what an .xlsx workbook holds, as
// platform/testing/dumpWorkbook.py prints it with the system's python3
// (openpyxl for the sheets and cells, the chart and drawing XML for the
// charts), one fact a line; and a desktop whose opener records what it opens.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace kdtest {

inline std::vector<std::string> workbookFacts(const std::string& xlsx)
{
    const ChildRun run =
        runChild({"/usr/bin/python3", std::string(KD_SOURCE_DIR) + "/platform/testing/dumpWorkbook.py", xlsx});
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Whether a line of the facts is the line.
inline bool hasFact(const std::vector<std::string>& facts, const std::string& line)
{
    for (const std::string& f : facts)
        if (f == line)
            return true;
    return false;
}
// The facts that start with the prefix, in order.
inline std::vector<std::string> factsStartingWith(const std::vector<std::string>& facts, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& f : facts)
        if (f.rfind(prefix, 0) == 0)
            out.push_back(f);
    return out;
}
// The facts one a line, for a failure's message.
inline std::string joinedFacts(const std::vector<std::string>& facts)
{
    std::string s;
    for (const std::string& f : facts)
        s += f + "\n";
    return s;
}

// Whether the system's python3 can read workbooks here.
inline bool workbookReaderPresent()
{
    return runChild({"/usr/bin/python3", "-c", "import openpyxl"}).exitCode == 0;
}

// A folder of the test's put first on PATH while the guard lives, with an
// xdg-open that records each argument it is handed (one a line) and an
// xdg-mime that names a spreadsheet program for .xlsx files, or none.
struct FakeDesktop {
    std::string bin, record;
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit FakeDesktop(bool spreadsheet)
    {
        bin = testPath("bin");
        std::filesystem::create_directories(bin);
        record = testPath("opened.txt");
        auto script = [&](const std::string& name, const std::string& body) {
            const std::string p = bin + "/" + name;
            std::ofstream(p) << "#!/bin/sh\n" << body;
            ::chmod(p.c_str(), 0755);
        };
        script("xdg-open", "printf '%s\\n' \"$1\" >> '" + record + "'\n");
        script("xdg-mime", spreadsheet ? "echo libreoffice-calc.desktop\n" : "exit 0\n");
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }
    ~FakeDesktop() { ::setenv("PATH", savedPath.c_str(), 1); }
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;
    // What xdg-open was handed, waiting up to three seconds for a first line.
    std::vector<std::string> opened() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < 300 && out.empty(); ++i) {
            std::ifstream in(record);
            for (std::string l; std::getline(in, l);)
                out.push_back(l);
            if (out.empty())
                ::usleep(10000);
        }
        return out;
    }
};

} // namespace kdtest
