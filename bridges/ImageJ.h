#pragma once
// ImageJ and Fiji as outside programs. ImageJ runs as
//   java -jar <ij.jar> -ijpath <the user's own ImageJ folder> -batch <macro> <argument>
// with an argument vector (no shell sees a name), its output caught in a file
// and its end waited for. Its folder is the user's own ("$XDG_DATA_HOME/Kelv
// Desk/ImageJ", mode 0700, with plugins/ and macros/): nothing is written
// where ImageJ is installed. Plug-ins the program carries as Java sources in
// its resources ("imagej/<name>_.javasource") are installed there and compiled
// with javac. The settings (user defaults) "javaProgram", "javacProgram",
// "imageJJar" and "fijiProgram" name the programs ("java", "javac",
// "/usr/share/java/ij.jar"; Fiji is used where "fijiProgram" is set).
#include <functional>
#include <string>
#include <vector>

namespace imagej {

// What a run of ImageJ answered.
struct RunResult {
    int exitStatus = -1;
    std::string output;  // its standard output and error
};

class ImageJController {
public:
    ImageJController();
    // Whether java and the ij.jar are there.
    bool found() const;
    // The user's own ImageJ folder, made when missing; empty when it cannot be.
    static std::string userFolder();
    // The argument vector after the java program for a batch run.
    std::vector<std::string> batchArguments(const std::string& macroPath, const std::string& argument) const;

    // Makes sure the carried plug-in is installed in the user's ImageJ folder
    // and compiled: a source that differs from the carried one is replaced
    // (through a temporary file and a rename) and compiled again; an unchanged
    // source whose class is newer is left alone. 0, or 256 with a text.
    int installPluginIfNot(const std::string& name);

    // Runs the macro text in batch mode with the argument (ImageJ's
    // getArgument()); blocks until ImageJ has ended (Ctrl+. ends it: 257).
    // 266 with "ImageJ application must be installed in the Application
    // folder!" when ImageJ is not there; 256 with a text when ImageJ ended
    // with a failing status or the macro did not run to its end (ImageJ ends
    // with status 0 after a macro error or an exception, so the macro's last
    // statement prints a mark of its own that is looked for). 0 otherwise.
    // When aborted answers true (it is asked while ImageJ runs), ImageJ is
    // ended and 257 answered.
    int runMacro(const std::string& macro, const std::string& argument, RunResult* result = nullptr,
                 const std::function<bool()>& aborted = {});

    // Starts ImageJ (not waiting for it) with the file to open.
    int openFile(const std::string& path);

    const std::string& javaProgram() const { return java_; }
    const std::string& jar() const { return jar_; }

private:
    std::string java_, javac_, jar_;
};

// Fiji: the launcher program named by "fijiProgram".
class FijiController {
public:
    FijiController();
    bool found() const;
    // Runs "--headless" with the arguments and answers what Fiji printed.
    int runHeadless(const std::vector<std::string>& args, std::string& output);
    // Starts Fiji (not waiting for it) with the file to open.
    int openFile(const std::string& path);

private:
    std::string program_;
};

// The ImageJ macro text of a string: in double quotes, with backslashes, quotes
// and line breaks escaped.
std::string macroString(const std::string& text);

} // namespace imagej
