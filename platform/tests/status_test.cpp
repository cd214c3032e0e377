#include "platform/status.h"

#include "platform/alertHost.h"
#include "platform/url.h"
#include "platform/value.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Row {
    kvStatus code;
    const char* text;  // null: the pending text is left as it was
    int level;
};

TEST(Status, EveryKnownCodeHasItsSentenceAndLevel)
{
    const Row rows[] = {
        {0, nullptr, 0},
        {257, nullptr, 0},
        {-128, nullptr, 0},
        {-9874, nullptr, 0},
        {261, nullptr, 0},
        {266, nullptr, 2},
        {256, "An error occured. (type: general error)", 3},
        {260, "File I/O error", 3},
        {263, "Disk space full!", 3},
        {-34, "Disk space full!", 3},
        {268, "Time out!", 3},
        {270, "This feature is not supported!", 3},
        {-19, "File read error!", 3},
        {-20, "File write error!", 3},
        {-23, "File open error!", 3},
        {-24, "File close error!", 3},
        {-39, "File end reached (file does not hold the data).", 3},
        {-44, "Volume is locked!", 3},
        {-46, "Volume is locked!", 3},
        {-45, "File is locked!", 3},
        {-47, "File is busy (used by other application)!", 3},
        {-49, "File already open for writing.", 3},
        {-97, "Port is in use!", 3},
        {-108, "Memory shortage.", 2},
        {-151, "Memory shortage.", 2},
        {-5000, "Access was denied.", 3},
        {-5025, "A folder exists with that name.", 3},
        {9999, "Error occured (code: 9999, 0x270F)", 2},
        {-36, "Error occured (code: -36, 0xFFFFFFDC)", 2},
        {258, "Error occured (code: 258, 0x102)", 2},
        {0x1234567890LL, "Error occured (code: 78187493520, 0x34567890)", 2},
    };
    for (const Row& r : rows) {
        errorf("before");
        EXPECT_EQ(errorCodeToMessage(r.code), r.level) << r.code;
        EXPECT_EQ(lastErrorMessage(), r.text ? r.text : "before") << r.code;
    }
}

TEST(Status, BeepCodeOnlyBeeps)
{
    auto& host = kv::HeadlessAlertHost::shared();
    host.clear();
    errorCodeToMessage(261);
    EXPECT_EQ(host.beeps(), 1);
    EXPECT_TRUE(host.records().empty());
}

TEST(Status, PendingErrorTextAndSystemError)
{
    EXPECT_EQ(errorf("Directory \"%@\" does not exist.", std::string("/x")), 266);
    EXPECT_EQ(lastErrorMessage(), "Directory \"/x\" does not exist.");
    EXPECT_EQ(lastErrorMessage(), "Directory \"/x\" does not exist.");  // reading keeps it

    lastErrorMessage(std::string(), kv::PlatformError{2, "posix", "the system's words"});
    EXPECT_EQ(lastErrorMessage(), "the system's words");
    errorf("mine");
    EXPECT_EQ(lastErrorMessage(), "mine");

    lastErrorMessage(std::string(), kv::PlatformError{2, "posix", "again"});
    EXPECT_EQ(errorf(nullptr), 266);  // no format: the empty text, and the error object goes too
    EXPECT_EQ(lastErrorMessage(), "");
}

// The C form stores its result as it is: a percent sign in it stays.
TEST(Status, CFormatTextIsStoredUnchanged)
{
    EXPECT_EQ(errorfC("%d%%", 50), 266);
    EXPECT_EQ(lastErrorMessage(), "50%");
    EXPECT_EQ(errorCodeToMessage(266), 2);
    EXPECT_EQ(lastErrorMessage(), "50%");

    std::string longText(150000, 'a');
    errorfC("%s", longText.c_str());
    EXPECT_EQ(lastErrorMessage().size(), 99999u);
    errorfC("%s", "bad \xC3");
    EXPECT_EQ(lastErrorMessage(), "");
}

TEST(Status, StoresFromManyThreadsNeverTear)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                errorf("thread %d message %d", t, i);
                std::string m = lastErrorMessage();
                EXPECT_EQ(m.rfind("thread ", 0), 0u);
            }
        });
    for (auto& th : threads)
        th.join();
}

TEST(Status, RemoveFileItem)
{
    kdtest::TempFolder temp;
    const fs::path& dir = temp.dir();
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "a.txt") << "x";
    std::ofstream(dir / "b.txt") << "y";

    std::string b = (dir / "b.txt").string();
    EXPECT_EQ(removeFileItem(std::string_view(b)), 0);
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    EXPECT_EQ(removeFileItem(kv::fileUrl((dir / "sub").string(), true)), 0);  // a folder with its contents
    EXPECT_FALSE(fs::exists(dir / "sub"));

    errorf("older");
    EXPECT_EQ(removeFileItem(dir / "missing"), 266);
    std::string msg = lastErrorMessage();
    EXPECT_NE(msg.find("missing"), std::string::npos) << msg;
    EXPECT_NE(msg.find("No such file or directory"), std::string::npos) << msg;

    EXPECT_EQ(removeFileItem(42), 270);
    EXPECT_EQ(removeFileItem(nullptr), 270);
    EXPECT_EQ(removeFileItem(kv::Value(3.5)), 270);
    EXPECT_EQ(removeFileItem(kv::Url{"http://example.org/a", ""}), 270);
}

TEST(Status, SystemErrorsMapToMacNumbers)
{
    EXPECT_EQ(macErrorFromErrno(ENOSPC), -34);
    EXPECT_EQ(macErrorFromErrno(EACCES), -5000);
    EXPECT_EQ(macErrorFromErrno(ENOENT), -43);
    EXPECT_EQ(macErrorFromErrno(EXDEV), -36);
}

// A command that fails on any error the file layer answers says what went
// wrong, not "Error occured (code: ...)"; the sentences of the known codes stay.
TEST(Status, ACommandsFileFailureSaysItsReason)
{
    for (int e : {ENOSPC, EDQUOT, EIO, ENOENT, ENOTDIR, EROFS, EBUSY, EEXIST, ENOMEM, EACCES, EISDIR,
                  ENAMETOOLONG, EMFILE, EFBIG, EXDEV}) {
        errorf("before");
        EXPECT_EQ(failureWithMessage(macErrorFromErrno(e)), 266) << e;
        EXPECT_EQ(lastErrorMessage().find("Error occured"), std::string::npos) << e << ": " << lastErrorMessage();
        EXPECT_NE(lastErrorMessage(), "before") << e;
    }
    const Row rows[] = {
        {-120, "The folder was not found (a part of the path is not a folder).", 3},
        {-36, "File I/O error", 3},
        {-34, "Disk space full!", 3},
        {-108, "Memory shortage.", 2},
        {256, "An error occured. (type: general error)", 3},
        {9999, "Error occured (code: 9999, 0x270F)", 2},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(messageForFailure(r.code), r.level) << r.code;
        EXPECT_EQ(lastErrorMessage(), r.text) << r.code;
        EXPECT_EQ(failureWithMessage(r.code), 266) << r.code;
    }
}

// A failure the user was told of already goes up as 256 and shows nothing
// more, once; the next general error is shown again.
TEST(Status, AGeneralErrorAlreadyToldShowsNothingMore)
{
    errorf("told");
    noteGeneralErrorShown();
    EXPECT_EQ(failureWithMessage(256), 256);
    EXPECT_EQ(lastErrorMessage(), "told");
    EXPECT_EQ(failureWithMessage(256), 266);
    EXPECT_EQ(lastErrorMessage(), "An error occured. (type: general error)");

    noteGeneralErrorShown();
    noteGeneralErrorShown(false);  // forgotten: a new command began
    EXPECT_EQ(messageForFailure(256), 3);
}

} // namespace
