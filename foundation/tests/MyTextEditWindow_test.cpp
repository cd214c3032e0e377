// The text window's edit commands.
#include <gtest/gtest.h>

#include "foundation/MyTextEditWindow.h"
#include "foundation/messageT.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/time.h>

namespace {
// Sends one command in a fresh message and returns its status. For msgMenuQuery the parameter is
// the command asked about, and the status is 0 when it is enabled and 1 when it is not.
int send(MyTextEditWindow& w, std::int64_t code, std::int64_t param = 0)
{
    messageT m;
    m.code = code;
    m.param1 = param;
    return w.message(&m);
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so callers
// compare with a text that is not empty.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets the file's modification time to t seconds after 1970.
void setModified(const std::string& path, long t)
{
    // The first entry is the access time, the second the modification time. Both get whole seconds
    // with no fraction.
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ::utimes(path.c_str(), tv);
}

// Fixture that answers alerts and save panels from a script. The alert host is shared by the whole
// process, so old records are cleared before each test and its echo is turned back on afterwards.
class TextWindowSaving : public kdtest::TempFolderTest {
protected:
    void SetUp() override
    {
        alerts.setEcho(false);
        alerts.clear();
    }
    void TearDown() override { alerts.setEcho(true); }
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::ScriptedPanelHost panels;
    // Refers to panels and must be declared after it, so that it is built later and destroyed
    // earlier.
    kdtest::UseAsCurrent<kv::PanelHost> panelsInUse{panels};
};
} // namespace

TEST(MyTextEditWindow, SaveIsOfferedForAChangedTextAndSaveAsForAnyText)
{
    MyTextEditWindow w;
    EXPECT_EQ(send(w, msgMenuQuery, msgSaveAs), 1) << "nothing to save as";
    EXPECT_EQ(send(w, msgMenuQuery, msgSave), 1);
    w.appendText("x");
    EXPECT_EQ(send(w, msgMenuQuery, msgSaveAs), 0);
    EXPECT_EQ(send(w, msgMenuQuery, msgSave), 0);
    // Stands in for a save: the text remains but no longer counts as changed, which turns Save off
    // and leaves Save As on.
    w.isDirty_ = false;
    EXPECT_EQ(send(w, msgMenuQuery, msgSave), 1);
    EXPECT_EQ(send(w, msgMenuQuery, msgSaveAs), 0);
    MyTextEditWindow empty;
    EXPECT_EQ(send(empty, msgSaveAs), statusError);
}

TEST_F(TextWindowSaving, SaveWritesTheOwnFileOrAsksWhereWhenItHasNone)
{
    // Unchanged: nothing is written.
    MyTextEditWindow w;
    w.file.setURL(kv::fileUrl(path("never.txt")));
    EXPECT_EQ(send(w, msgSave), 0);
    EXPECT_FALSE(std::filesystem::exists(path("never.txt")));

    // A plain file stays plain text.
    std::ofstream(path("plain.txt")) << "old";
    MyTextEditWindow plain;
    plain.file.setURL(kv::fileUrl(path("plain.txt")));
    struct stat sb{};
    ::stat(path("plain.txt").c_str(), &sb);
    // fileModTime counts seconds from a start 2082844800 before that of st_mtime, so a file time
    // of 100 becomes 2082844900. Recording the file's present time keeps it from looking changed
    // by another program, and no alert is expected.
    plain.fileModTime = std::uint64_t(sb.st_mtime) + 2082844800u;
    plain.appendText("new text");
    EXPECT_EQ(send(plain, msgSave), 0);
    EXPECT_EQ(contents(path("plain.txt")), "new text");
    EXPECT_FALSE(plain.isDirty_.load());
    EXPECT_TRUE(alerts.records().empty());

    // No file yet, or a folder: the save panel, and plain text under the name
    // chosen, with no extension added or changed.
    for (bool folder : {false, true}) {
        MyTextEditWindow t;
        if (folder) {
            std::filesystem::create_directory(path("a folder"));
            t.file.setURL(kv::fileUrl(path("a folder")));
        }
        t.appendText("transcript");
        const std::string chosen = path(folder ? "f.txt" : "n.notes");
        // The answer has to be queued before the command is sent, because the save asks for it
        // during the call.
        panels.choose(chosen);
        EXPECT_EQ(send(t, msgSave), 0) << folder;
        // The panel host outlives the loop's windows, so its list grows from one entry to two.
        ASSERT_EQ(panels.seen().size(), folder ? 2u : 1u);
        EXPECT_TRUE(panels.seen().back().allowedTypes.empty()) << "any name the user types";
        EXPECT_TRUE(std::filesystem::is_regular_file(chosen)) << folder;
        EXPECT_EQ(contents(chosen), "transcript") << folder;
        EXPECT_EQ(t.file.pathString('/').value(), chosen) << "the text now belongs to the saved file";
        EXPECT_FALSE(t.isDirty_.load());
    }
    // A cancelled panel saves nothing and the text stays unsaved.
    MyTextEditWindow c;
    c.appendText("kept");
    panels.cancel();
    EXPECT_EQ(send(c, msgSaveAs), kStatusCancelled);
    EXPECT_TRUE(c.isDirty_.load());
}

TEST_F(TextWindowSaving, AFileChangedByAnotherProgramIsOverwrittenOnlyWhenConfirmed)
{
    const std::string p = path("log.txt");
    MyTextEditWindow w;
    w.file.setURL(kv::fileUrl(p));
    w.appendText("first");
    // The first save also records the file's time, which the later saves compare with.
    ASSERT_EQ(w.saveToFile(&w.file, true), 0);
    ASSERT_TRUE(alerts.records().empty()) << "a new file asks nothing";

    // Touched within the same second: no question.
    struct stat sb{};
    ::stat(p.c_str(), &sb);
    setModified(p, long(sb.st_mtime));
    w.appendText(" second");
    ASSERT_EQ(w.saveToFile(&w.file, true), 0);
    EXPECT_TRUE(alerts.records().empty());
    EXPECT_EQ(contents(p), "first second");

    // Another program writes it later: asked; Cancel writes nothing.
    std::ofstream(p) << "theirs";
    // Ten seconds past the first save, which is also later than the time recorded by the second
    // one made moments ago.
    setModified(p, long(sb.st_mtime) + 10);
    w.appendText(" third");
    alerts.pushResponse(kv::kAlertSecondButtonReturn);
    EXPECT_EQ(w.saveToFile(&w.file, true), kStatusCancelled);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "'log.txt' has been modified by another application.  Overwrite?");
    EXPECT_EQ(contents(p), "theirs");
    EXPECT_TRUE(w.isDirty_.load());
    // Overwrite.
    alerts.pushResponse(kv::kAlertFirstButtonReturn);
    // The cancelled attempt must not have accepted the other program's time, so the same question
    // comes again and uses up this second answer.
    EXPECT_EQ(w.saveToFile(&w.file, true), 0);
    EXPECT_EQ(contents(p), "first second third");

    // A write that fails reports why, and the text stays unsaved.
    MyTextEditWindow bad;
    bad.appendText("x");
    // The folder does not exist, so the file cannot be created in it.
    bad.file.setURL(kv::fileUrl(path("missing folder/x.txt")));
    EXPECT_NE(send(bad, msgSave), 0);
    EXPECT_TRUE(bad.isDirty_.load());
}

TEST(MyTextEditWindow, EachEditCommandDoesItsOwnStepOnly)
{
    struct Case {
        std::int64_t command;
        const char* textAfter;
        bool dirtyAfter;
    };
    // Each row starts from "abc" with the flag cleared, so a flag set afterwards comes from the
    // command itself. Clear empties the text and marks it, Cut changes neither, and Paste sets the
    // flag while the text reads the same.
    const Case cases[] = {
        {msgCopy, "abc", false},      // copying leaves the text as it is
        {msgSelectAll, "abc", false},
        {msgPaste, "abc", true},
        {msgClear, "", true},
        {msgCut, "abc", false},
    };
    for (const Case& c : cases) {
        MyTextEditWindow w;
        w.appendText("abc");
        // appendText marks the text as changed, which would hide whether the command did.
        w.isDirty_ = false;
        EXPECT_EQ(send(w, msgMenuQuery, c.command), 0) << c.command << " is enabled";
        EXPECT_EQ(send(w, c.command), 0) << c.command;
        EXPECT_EQ(w.text(), c.textAfter) << c.command;
        EXPECT_EQ(w.isDirty_.load(), c.dirtyAfter) << c.command;
    }
    MyTextEditWindow empty;
    empty.isDirty_ = true;
    EXPECT_EQ(send(empty, msgCut), 0);
    EXPECT_TRUE(empty.isDirty_.load()) << "a text emptied since it was saved still differs from its file";

    MyTextEditWindow copied;
    copied.appendText("to the pasteboard");
    send(copied, msgCopy);
    kv::host::Host* h = kv::host::host();
    // The check is skipped when there is no host or it has no general pasteboard.
    if (kv::host::Pasteboard* board = h ? h->generalPasteboard() : nullptr)
        EXPECT_EQ(board->text(), "to the pasteboard");
}
