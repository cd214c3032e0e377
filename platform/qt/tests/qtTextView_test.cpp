#include "platform/qt/qtTextView.h"
#include "platform/qt/testing/qtTesting.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include <sstream>
#include <thread>
#include <vector>

using namespace kv::qt;

TEST(QtTextView, AppendsFromAnyThreadInTheOrderMadeAndScrollsToTheEnd)
{
    kv::qt::testing::host();
    QTextEdit edit;
    edit.show();
    QtTextView text(&edit);
    QtTextView* view = &text;
    struct {
        QtTextView* view;
    } tw{view};
    tw.view->appendText("start\n");
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                tw.view->appendText(std::to_string(t) + " " + std::to_string(i) + "\n");
        });
    for (auto& t : ts)
        t.join();
    tw.view->appendText("end\n"); // on the main thread, after everything waiting
    std::string all = tw.view->string();
    ASSERT_EQ(all.rfind("start\n", 0), 0u);
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.substr(all.size() - 4), "end\n");
    std::istringstream in(all.substr(6));
    std::vector<int> next(4, 0);
    int t, i, n = 0;
    while (in >> t >> i) {
        ASSERT_EQ(i, next[t]++);
        ++n;
    }
    EXPECT_EQ(n, 800);
    kv::qt::testing::pumpEvents(50);
    QScrollBar* bar = view->edit()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    tw.view->setString("abc");
    EXPECT_EQ(tw.view->string(), "abc");
    EXPECT_EQ(tw.view->selectedString(), "");
    view->edit()->selectAll();
    EXPECT_EQ(tw.view->selectedString(), "abc");
}
