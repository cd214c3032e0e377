// The ImageJ launcher, with stand-ins for java and javac written by the tests
// (which record their argument vectors), and with the real ImageJ where java,
// its ij.jar and xvfb-run are installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "bridges/ImageJ.h"
#include "platform/defaults.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string script(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

struct Setting {
    std::string key;
    Setting(std::string k, const std::string& value) : key(std::move(k))
    {
        kv::Defaults::standard()->setValue(key, kv::Value(value));
    }
    ~Setting() { kv::Defaults::standard()->setValue(key, kv::Value()); }
};

class ImageJLauncher : public kdtest::TempFolderTest {
protected:
    kdtest::ScopedEnv data{"XDG_DATA_HOME", nullptr};
    void SetUp() override { setenv("XDG_DATA_HOME", path("data").c_str(), 1); }
};

} // namespace

TEST_F(ImageJLauncher, MacrosRunInBatchWithAnArgumentVectorAndTheirEndIsChecked)
{
    const std::string jar = path("ij.jar"), args = path("args.txt"), mode = path("mode");
    std::ofstream(jar) << "jar";
    // java: records its arguments, then acts as the mode file says.
    const std::string java = script(path("java"), "printf '%s\\n' \"$@\" > '" + args + "'\n"
                                                  "m=$(cat '" + mode + "')\n"
                                                  "echo 'Info: starting'\n"
                                                  "if [ \"$m\" = fail ]; then echo boom; exit 3; fi\n"
                                                  "if [ \"$m\" = ok ]; then grep -o 'kelvdesk macro done [0-9A-F-]*' \"$6\"; fi\n"
                                                  "exit 0\n");
    Setting s1("javaProgram", java), s2("imageJJar", jar);
    imagej::ImageJController ij;
    ASSERT_TRUE(ij.found());
    const std::string folder = imagej::ImageJController::userFolder();
    EXPECT_EQ(folder, path("data") + "/Kelv Desk/ImageJ");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/plugins"));

    const std::string argument = "a \"b\" $(touch trap) `touch trap`; c";
    std::ofstream(mode) << "ok";
    imagej::RunResult r;
    ASSERT_EQ(ij.runMacro("print(\"x\");", argument, &r), 0) << lastErrorMessage();
    const std::vector<std::string> a = linesOf(args);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ((std::vector<std::string>{a[0], a[1], a[2], a[3], a[4]}),
              (std::vector<std::string>{"-jar", jar, "-ijpath", folder, "-batch"}));
    EXPECT_EQ(a[6], argument);
    EXPECT_EQ(std::filesystem::path(a[5]).filename().string(), "temporalKELVMacro.ijm");
    // the macro lived in a folder of the run's own, gone afterwards; nothing went into ImageJ's folder
    EXPECT_FALSE(std::filesystem::exists(a[5]));
    EXPECT_FALSE(std::filesystem::exists(folder + "/macros/temporalKELVMacro.ijm"));
    EXPECT_FALSE(std::filesystem::exists("trap"));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "Info: starting\n");

    // ImageJ ends with 0 after a macro error: a macro that did not reach its end fails.
    std::ofstream(mode, std::ios::trunc) << "error";
    EXPECT_EQ(ij.runMacro("run(\"Nothing\");", "", &r), 266);
    EXPECT_EQ(lastErrorMessage(), "ImageJ did not run the macro to its end: Info: starting");
    std::ofstream(mode, std::ios::trunc) << "fail";
    EXPECT_EQ(ij.runMacro("x", ""), 266);
    EXPECT_EQ(lastErrorMessage(), "ImageJ ended with status 3: Info: starting\nboom");

    Setting missing("javaProgram", path("no-java"));
    EXPECT_EQ(imagej::ImageJController().runMacro("x", ""), 266);
    EXPECT_EQ(lastErrorMessage(), "ImageJ application must be installed in the Application folder!");
    EXPECT_EQ(imagej::macroString("a\\b\"c\nd"), "\"a\\\\b\\\"c\\nd\"");
}

TEST_F(ImageJLauncher, PluginsAreInstalledInTheUsersFolderAndCompiledWhenChanged)
{
    const std::string jar = path("ij.jar"), calls = path("javac-calls.txt");
    std::ofstream(jar) << "jar";
    // javac: records each call and makes the class of the source it is given (its last argument).
    const std::string javac = script(path("javac"), "echo \"$@\" >> '" + calls + "'\n"
                                                    "for s; do :; done\n"
                                                    "touch \"${s%.java}.class\"\n");
    Setting s1("javaProgram", "/bin/true"), s2("imageJJar", jar), s3("javacProgram", javac);
    imagej::ImageJController ij;
    ASSERT_EQ(ij.installPluginIfNot("StackRegKELV"), 0) << lastErrorMessage();
    const std::string dir = imagej::ImageJController::userFolder() + "/plugins/StackRegKELV";
    const std::string java = dir + "/StackRegKELV_.java";
    ASSERT_EQ(linesOf(calls).size(), 1u);
    EXPECT_EQ(linesOf(calls)[0], "-cp " + jar + " -d " + dir + " " + java);
    EXPECT_TRUE(std::filesystem::exists(dir + "/StackRegKELV_.class"));
    const std::vector<std::uint8_t> carried = kdtest::readFileBytes(java);
    ASSERT_FALSE(carried.empty());

    // unchanged and compiled: nothing to do
    ASSERT_EQ(ij.installPluginIfNot("StackRegKELV"), 0);
    EXPECT_EQ(linesOf(calls).size(), 1u);

    // an installed source that differs is replaced by the carried one and compiled again
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(java, std::ios::trunc) << "class Old {}";
    ASSERT_EQ(ij.installPluginIfNot("StackRegKELV"), 0);
    EXPECT_EQ(kdtest::readFileBytes(java), carried);
    EXPECT_EQ(linesOf(calls).size(), 2u);

    // a compiler that fails is reported, with its output
    Setting s4("javacProgram", script(path("badjavac"), "echo 'error: cannot find symbol'; exit 1\n"));
    std::ofstream(java, std::ios::trunc) << "class Old {}";
    EXPECT_EQ(imagej::ImageJController().installPluginIfNot("StackRegKELV"), 266);
    EXPECT_EQ(lastErrorMessage(), "The ImageJ plug-in StackRegKELV did not compile: error: cannot find symbol");
    EXPECT_EQ(ij.installPluginIfNot("NoSuchPlugin"), 266);
}
