// "to ImageJ" and "to Fiji": the image goes as a hyperstack into the user's
// temporary folder, and "to Photoshop" the frame beside the image's file; a
// fake program, written here, records its arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "bridges/ImageJ.h"
#include "formats/imageExportCommands.h"
#include "formats/tests/writerTestSupport.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "foundation/stringf.h"
#include "platform/defaults.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace {

std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A program that writes each of its arguments on a line of out, then "end".
std::string fakeProgram(const std::string& dir, const std::string& out)
{
    const std::string script = dir + "/fake-imagej";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out
                          << "'; done\necho end >> '" << out << "'\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

} // namespace

TEST(ImageJHandOver, TheProgramGetsTheWrittenStackAsItsOneArgument)
{
    installImageExportCommands();
    const std::string dir = outputFolder("imagej");
    const std::string out = dir + "/arguments.txt";
    std::filesystem::remove(out);
    const std::string trap = "kd_handover_trap";
    std::filesystem::remove(trap);
    std::filesystem::remove(dir + "/" + trap);
    const std::string name = "cells \"A\" $(touch " + trap + ") `touch " + trap + "` 'q'.dat";

    // ImageJ is java with the ij.jar (any file here) and the user's own ImageJ folder.
    const std::string jar = dir + "/ij.jar";
    std::ofstream(jar) << "jar";
    kv::Defaults::standard()->setValue("imageJJar", kv::Value(jar));
    for (const char* key : {"javaProgram", "fijiProgram"}) {
        std::filesystem::remove(out);
        kv::Defaults::standard()->setValue(key, kv::Value(fakeProgram(dir, out)));
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 6, 4, 1, 2, 1), 0);
        im.datafile = ElOpFile(dir + "/" + name);
        messageT m;
        m.code = std::string(key) == "fijiProgram" ? 31091 : 31090;
        ASSERT_EQ(im.handleMessage(&m), 0) << lastErrorMessage();
        for (int i = 0; i < 500 && (linesOf(out).empty() || linesOf(out).back() != "end"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> args = linesOf(out);
        ASSERT_FALSE(args.empty());
        args.pop_back();  // "end"
        if (std::string(key) == "javaProgram") {
            ASSERT_EQ(args.size(), 5u);
            EXPECT_EQ(args[0], "-jar");
            EXPECT_EQ(args[1], jar);
            EXPECT_EQ(args[2], "-ijpath");
            EXPECT_EQ(args[3], imagej::ImageJController::userFolder());
            args.erase(args.begin(), args.begin() + 4);
        }
        ASSERT_EQ(args.size(), 1u) << key;
        EXPECT_EQ(std::filesystem::path(args[0]).filename().string(),
                  "cells \"A\" $(touch " + trap + ") `touch " + trap + "` 'q'.tiff");
        const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(args[0]);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], 'I');
        EXPECT_EQ(bytes[2], 42);
        EXPECT_EQ(std::filesystem::path(args[0]).parent_path().parent_path().string(), kv::userTemporaryFolder());
        EXPECT_FALSE(std::filesystem::exists(trap));
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + trap));
        kv::Defaults::standard()->setValue(key, kv::Value());
    }
    kv::Defaults::standard()->setValue("imageJJar", kv::Value());
}

TEST(ImageJHandOver, AMissingProgramIsReportedAndNothingIsWritten)
{
    installImageExportCommands();
    kv::Defaults::standard()->setValue("javaProgram", kv::Value(std::string("no-such-java-here")));
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 6, 4, 1, 1, 1), 0);
    messageT m;
    m.code = 31090;
    EXPECT_EQ(im.handleMessage(&m), 266);
    EXPECT_EQ(lastErrorMessage(), "ImageJ application must be installed in the Application folder!");
    kv::Defaults::standard()->setValue("javaProgram", kv::Value());
}

// "to Photoshop": the current frame as a 16-bit TIFF beside the image's file,
// named after the file (one frame) or after the data id and the frame
// (several), handed to the editor the setting names as its one argument;
// 256 when the file cannot be written (nothing started).
TEST(ImageEditorHandOver, TheFrameIsWrittenBesideTheFileAndHandedToTheEditor)
{
    installImageExportCommands();
    const std::string dir = outputFolder("editor");
    const std::string out = dir + "/arguments.txt";
    kv::Defaults::standard()->setValue("imageEditorProgram", kv::Value(fakeProgram(dir, out)));
    struct Case {
        int frames;
        std::int64_t current;
        const char* dataId;
        const char* expected;
    };
    const Case cases[] = {{1, 0, "A1", "cells.dts.tif"}, {6, 4, "A1", "A1(5).tif"}, {3, 2, "up/../x", "up_.._x(3).tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::filesystem::remove(out);
        BioImage im(2);
        fillImage(im, 2, 5, 4, 1, c.frames, 1, [](int f, int, int, int k) { return 1000 * f + k; });
        im.datafile = ElOpFile(dir + "/cells.dts");
        im.dataIdString(c.dataId, false);
        im.currentFrame = c.current;
        EXPECT_EQ(imageEditorFileName(im), c.expected);
        messageT m;
        m.code = 31089;
        ASSERT_EQ(im.handleMessage(&m), 0) << lastErrorMessage();
        for (int i = 0; i < 500 && (linesOf(out).empty() || linesOf(out).back() != "end"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::vector<std::string> args = linesOf(out);
        ASSERT_EQ(args, (std::vector<std::string>{dir + "/" + c.expected, "end"}));
        if (haveTifffile()) {
            std::string read;
            ASSERT_EQ(runCommand(kPython + " -c \"import tifffile,sys; a=tifffile.imread(sys.argv[1]); "
                                           "print(a.dtype, a.shape, int(a[0,0]), int(a[3,4]))\" '" +
                                     args[0] + "'",
                                 read),
                      0)
                << read;
            EXPECT_EQ(read, stringf("uint16 (4, 5) %d %d\n", int(1000 * c.current), int(1000 * c.current + 19)));
        }
    }
    // A folder that cannot take the file: nothing written, nothing started.
    std::filesystem::remove(out);
    BioImage im(2);
    fillImage(im, 2, 5, 4, 1, 1, 1, [](int, int, int, int k) { return k; });
    im.datafile = ElOpFile(dir + "/missing folder/cells.dts");
    EXPECT_EQ(handFrameToImageEditor(im), 256);
    // The command says why.
    messageT m;
    m.code = 31089;
    EXPECT_EQ(im.handleMessage(&m), 266);
    EXPECT_FALSE(lastErrorMessage().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(linesOf(out).empty());
    kv::Defaults::standard()->setValue("imageEditorProgram", kv::Value());
}
