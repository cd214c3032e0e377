// The text window's edit commands.
#include <gtest/gtest.h>

#include "foundation/MyTextEditWindow.h"
#include "foundation/messageT.h"
#include "platform/host.h"

namespace {
int send(MyTextEditWindow& w, std::int64_t code, std::int64_t param = 0)
{
    messageT m;
    m.code = code;
    m.param1 = param;
    return w.message(&m);
}
} // namespace

TEST(MyTextEditWindow, EachEditCommandDoesItsOwnStepOnly)
{
    struct Case {
        std::int64_t command;
        const char* textAfter;
        bool dirtyAfter;
    };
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
        w.isDirty_ = false;
        EXPECT_EQ(send(w, msgMenuQuery, c.command), 0) << c.command << " is enabled";
        EXPECT_EQ(send(w, c.command), 0) << c.command;
        EXPECT_EQ(w.text(), c.textAfter) << c.command;
        EXPECT_EQ(w.isDirty_.load(), c.dirtyAfter) << c.command;
    }
    MyTextEditWindow empty;
    empty.isDirty_ = true;
    EXPECT_EQ(send(empty, msgCut), 0);
    EXPECT_FALSE(empty.isDirty_.load()) << "cutting an empty text leaves nothing to save";

    MyTextEditWindow copied;
    copied.appendText("to the pasteboard");
    send(copied, msgCopy);
    kv::host::Host* h = kv::host::host();
    if (kv::host::Pasteboard* board = h ? h->generalPasteboard() : nullptr)
        EXPECT_EQ(board->text(), "to the pasteboard");
}
