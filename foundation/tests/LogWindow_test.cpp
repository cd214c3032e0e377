/*
 * Checks the application's log window, the messenger through which running copies of the program
 * talk to each other, and the RTF writer and reader behind rich saves. The window tests write
 * entries by several routes and then compare the text, the dirty mark, the visibility and the
 * saved files. Posts go through a process-wide instance bus, which a test replaces with a
 * recording one and sets back to null before that bus goes out of scope. Save panels are answered
 * by a script, each answer being queued before the command that asks for it. The RTF tests are
 * tables of input and expected text or runs.
 */
#include "foundation/DistributedNotification.h"
#include "foundation/LogWindow.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/rtf.h"
#include "platform/InstanceBus.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/plist.h"
#include "platform/url.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A bus inside the test: records every post and hands it to the subscribers.
class RecordingBus : public kv::InstanceBus {
public:
    std::vector<std::pair<std::string, kv::Value>> posts;
    std::vector<std::pair<std::string, Receiver>> subs;
    bool connected() const override { return true; }
    // The payload is a binary property list. It is decoded before it is stored, so that tests can
    // compare single fields by key instead of raw bytes.
    int post(std::string_view name, const Bytes& payload) override
    {
        kv::Value v;
        kv::plist::readBinary(payload.data(), payload.size(), v);
        posts.emplace_back(std::string(name), v);
        return 0;
    }
    int subscribe(std::string_view name, Receiver r) override
    {
        subs.emplace_back(std::string(name), std::move(r));
        // The count after the append serves as the subscription number: the first subscriber gets
        // 1, and 0 is never handed out.
        return int(subs.size());
    }
    void unsubscribe(int) override {}
    bool otherCopyRunning(std::string_view) override { return false; }
};

// Tells the log which copy is the primary. While primaryID is empty the log acts as the primary
// itself; once it is set, text and show requests go out over the channel. The channel is only
// borrowed, so it must be declared before the log that uses it.
struct Link : LogWindow::InstanceLink {
    std::string primaryID;
    DistributedNotification* channel = nullptr;
    std::string primaryUniqueID() override { return primaryID; }
    DistributedNotification* distributedNotification() override { return channel; }
};

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file that
// cannot be opened reads as an empty string, which is why a comparison with non-empty text also
// proves that the file exists.
std::string readFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The inverse of the decoding in RecordingBus::post: it makes the bytes a bus would deliver, to be
// fed straight into notification().
kv::Bytes encode(const kv::Value& v)
{
    kv::Bytes b;
    kv::plist::writeBinary(v, b);
    return b;
}

} // namespace

TEST(LogWindow, AppendsFromSeveralThreadsInOrderAndMarksDirty)
{
    LogWindow log;
    ASSERT_TRUE(log.file.fname);
    EXPECT_EQ(*log.file.fname, "Kelv Desk Log.rtfd");
    EXPECT_FALSE(log.isDirty_);
    log.appendText("");
    EXPECT_FALSE(log.isDirty_); // empty text changes nothing
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; ++t)
        ts.emplace_back([t, &log] {
            for (int i = 0; i < 500; ++i) {
                if (i % 2)
                    log.appendText(std::to_string(t) + " " + std::to_string(i) + "\n");
                else
                    kv::log::printf(false, "%d %d\n", t, i); // any code's log lines land here too
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_TRUE(log.isDirty_);
    std::istringstream in(log.text());
    // next[t] is the number thread t must show next. If next[2] is 5, the next line starting with
    // 2 has to be "2 5", so a lost or swapped entry fails at once. Order is checked within each
    // thread only, as the threads may interleave freely. A line torn in two would upset the pairs
    // or the final count of 6 * 500.
    std::vector<int> next(6, 0);
    int t, i, lines = 0;
    while (in >> t >> i) {
        ASSERT_EQ(i, next[t]++);
        ++lines;
    }
    EXPECT_EQ(lines, 3000);
}

TEST(LogWindow, ShowFlagShowsTheHiddenLogFirst)
{
    LogWindow log;
    log.printFormat(false, "%@ frames\n", 3);
    EXPECT_FALSE(log.isVisible());
    log.printFormat(true, "%@ frames\n", 4);
    EXPECT_TRUE(log.isVisible());
    log.printCString(false, "bad \xff\n");
    log.printf(false, "%s", "x");
    // The entry with the byte 0xff, which cannot occur in UTF-8, leaves nothing behind, not even
    // its line break: "x" follows directly on "4 frames\n".
    EXPECT_EQ(log.text(), "3 frames\n4 frames\nx");
}

// Writers begin their entries with a line break or end them with one: each
// entry lands on a line of its own either way, with no empty line between.
TEST(LogWindow, EveryEntryStandsOnALineOfItsOwn)
{
    struct Case {
        const char* what;
        const char* before; // the text there was (set as a whole)
        std::vector<const char*> entries;
        const char* text;
    };
    // In the first case "\nb" meets a text that already ends its line, so its own break is
    // dropped; "\nc" meets "b", which does not, and keeps it. In the third case the break of "\na"
    // is dropped because the text is empty, and "b" gets one put in front of it because "a" left
    // its line open.
    const Case cases[] = {
        {"ended lines, then begun ones", "", {"a\n", "\nb", "\nc"}, "a\nb\nc"},
        {"begun lines, then ended ones", "", {"\na", "b\n", "c\n"}, "a\nb\nc\n"},
        {"an entry that neither begins nor ends a line", "", {"\na", "b", "\nc"}, "a\nb\nc"},
        {"after a text that ends its line", "start\n", {"\nx"}, "start\nx"},
        {"after a text that does not", "start", {"x\n"}, "start\nx\n"},
        {"Mac line ends count as line ends", "", {"a\r", "\rb"}, "a\rb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogWindow log;
        log.setText(c.before, -1);
        for (const char* e : c.entries)
            log.appendText(e);
        EXPECT_EQ(log.text(), c.text);
    }
    LogWindow log;
    log.appendText("a");
    log.clear();
    // After clear() the log counts as empty again. If it still remembered that "a" had left a line
    // open, the leading break would be kept and the text would be "\nb".
    log.appendText("\nb");
    EXPECT_EQ(log.text(), "b");
}

TEST(LogWindow, SetTextReplacesTheWholeText)
{
    LogWindow log;
    log.appendText("old");
    // Reset by hand, since the append above has already set the mark; only then does the later
    // check show that setText sets it too.
    log.isDirty_ = false;
    // The length of 7 takes in the null in the fourth place, yet the text stops there. A length of
    // -1, as below, means up to the terminating null.
    log.setText("abc\0def", 7);
    EXPECT_EQ(log.text(), "abc");
    EXPECT_TRUE(log.isDirty_);
    log.setText("xyz", -1);
    EXPECT_EQ(log.text(), "xyz");
    log.clear();
    EXPECT_EQ(log.text(), "");
}

// The window's view belongs to the main thread: an entry written on another
// thread right after the whole text was set still lands on a line of its own
// without that thread reading the view.
TEST(LogWindow, AWriterOnAnotherThreadNeverReadsTheView)
{
    struct WatchedView final : kv::host::TextView {
        std::string text;
        // Atomic because string() may be called on any thread. That method is const, so it sets
        // the flag through a const_cast.
        std::atomic<bool> readOffMainThread{false};
        void appendText(std::string_view t) override { text.append(t); }
        void setString(std::string_view t) override { text.assign(t); }
        std::string string() const override
        {
            if (!kv::dispatch::isMainThread())
                const_cast<WatchedView*>(this)->readOffMainThread = true;
            return text;
        }
        std::string selectedString() const override { return {}; }
    };
    auto owned = std::make_unique<WatchedView>();
    // The log takes ownership of the view, so this plain pointer is good only while the log lives
    // and keeps this view.
    WatchedView* view = owned.get();
    LogWindow log;
    log.setTextView(std::move(owned));
    for (const char* before : {"start", "start\n"}) {
        SCOPED_TRACE(before);
        log.setText(before, -1);
        // The join comes before the checks, so the main thread reads the view's text only after
        // the writer has ended. With "start" the entry's break is needed; with "start\n" it is
        // surplus. Both rounds must give "start\nx", which the log can only get right by knowing
        // how the text ended without asking the view.
        std::thread([&] { log.appendText("\nx"); }).join();
        EXPECT_FALSE(view->readOffMainThread);
        EXPECT_EQ(view->text, "start\nx");
    }
}

TEST(LogWindow, SavesAsUtf8TextAndAsRtfdPackage)
{
    kdtest::TempFolder temp;
    const fs::path& dir = temp.dir();
    LogWindow log;
    log.appendText("10/02/2026 09:15:00 Kelv Desk start\nRatio {F340/F380}\t1.25 \xc2\xb5m\n");
    fileT rich(kv::fileUrl((dir / LogWindow::kDefaultFile).string()));
    ASSERT_EQ(log.saveToFile(&rich, false), 0);
    EXPECT_FALSE(log.isDirty_);
    // 2082844800 is the number of seconds from 1904 to 1970. The sum, 3782844800, still fits an
    // unsigned 32-bit number but not a signed one. A time counted from 1970 by mistake would be
    // far below it and fail.
    EXPECT_GT(log.fileModTime, 2082844800u + 1700000000u); // seconds from 1904, of a file written now
    std::string rtf = readFile(dir / "Kelv Desk Log.rtfd" / "TXT.rtf");
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("Ratio \\{F340/F380\\}\\tab 1.25 \\u181?m\\\n"), std::string::npos) << rtf;
    const std::string plain = (dir / LogWindow::kTextFile).string();
    ASSERT_EQ(log.saveToPath(plain, true), 0);
    EXPECT_EQ(readFile(dir / "Kelv Desk Log.txt"), log.text());
    // A save over an existing log replaces it whole and leaves no temporary file.
    log.appendText("more\n");
    ASSERT_EQ(log.saveToPath(plain, true), 0);
    EXPECT_EQ(readFile(dir / "Kelv Desk Log.txt"), log.text());
    // Only regular files directly in the folder count. The .rtfd package is a folder and is left
    // out, so the one file is the plain text log; a temporary file left behind would make it two.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    // A save that cannot be written reports it, and so does a file without a place.
    EXPECT_NE(log.saveToPath((dir / "missing" / "x.txt").string(), true), 0);
    fileT nowhere;
    EXPECT_EQ(log.saveToFile(&nowhere, true), 256);
}

TEST(LogWindow, SecondaryCopyForwardsItsTextToThePrimary)
{
    RecordingBus bus;
    kv::setInstanceBus(&bus);
    {
        DistributedNotification channel(nullptr, "kelvdesk_app");
        Link link;
        link.channel = &channel;
        LogWindow log;
        log.setInstanceLink(&link);
        // Shown while it is still the primary, so that the later check for a hidden window means
        // something: the second setVisible(true), made as a secondary, must post a request and
        // leave no window showing here.
        log.setVisible(true);
        link.primaryID = "PRIMARY-ID";
        log.appendText("abc");
        log.appendText(""); // forwarded too
        log.setVisible(true);
        // Lets work queued for the main thread run before anything is counted. The three posts are
        // "abc", the empty text and the show request, in that order.
        kv::dispatch::drainMainQueue();
        EXPECT_EQ(log.text(), "");
        EXPECT_FALSE(log.isDirty_);
        EXPECT_FALSE(log.isVisible());
        ASSERT_EQ(bus.posts.size(), 3u);
        const kv::Value& m = bus.posts[0].second;
        EXPECT_EQ(bus.posts[0].first, "kelvdesk_app");
        EXPECT_EQ(m.get("message"), kv::Value("log_append"));
        EXPECT_EQ(m.get("from"), kv::Value(kv::processUniqueID()));
        EXPECT_EQ(m.get("to"), kv::Value("PRIMARY-ID"));
        EXPECT_EQ(m.get("string"), kv::Value("abc"));
        EXPECT_EQ(bus.posts[1].second.get("string"), kv::Value(""));
        EXPECT_EQ(bus.posts[2].second.get("message"), kv::Value("log_showWindow"));
        EXPECT_EQ(bus.posts[2].second.get("to"), kv::Value("PRIMARY-ID"));
        EXPECT_FALSE(bus.posts[2].second.contains("string"));
        // Primary again: the text stays here.
        link.primaryID.clear();
        log.appendText("def");
        EXPECT_EQ(log.text(), "def");
        EXPECT_EQ(bus.posts.size(), 3u);
    }
    kv::setInstanceBus(nullptr);
}

TEST(DistributedNotification, DeliversOnlyWhatIsMeantForIt)
{
    RecordingBus bus;
    kv::setInstanceBus(&bus);
    struct Host : messageReceiverT {
        std::vector<kv::Value> got;
        void* agent = nullptr;
        int message(messageT* m) override
        {
            EXPECT_EQ(m->code, 30068);
            got.push_back(m->object);
            agent = m->objectRef;
            return 0;
        }
    } host;
    std::vector<kv::Value>& got = host.got;
    DistributedNotification n(&host, "chan");
    const std::string me = n.uniqueID();
    auto msg = [](std::vector<kv::Entry> e) { return kv::Value::dictionaryOf(std::move(e)); };
    // The sender is the one the bus names; a "from" in the payload is not believed.
    struct Case {
        kv::Value info;
        std::string sender;
        bool delivered;
    } cases[] = {
        {msg({{"message", "releasing"}, {"from", "OTHER"}}), "OTHER", true},
        {msg({{"message", "x"}, {"from", "OTHER"}, {"to", me}}), "OTHER", true},
        {msg({{"message", "x"}, {"from", "OTHER"}, {"to", "THIRD"}}), "OTHER", false},
        {msg({{"message", "x"}, {"from", me}}), me, false},
        {msg({{"message", "x"}, {"from", kv::Value(kv::Array{"A", kv::Value(kv::Array{me})})}}), me, false},
        {msg({{"message", "releasing"}, {"from", "PRIMARY"}}), "FORGER", true},
        {msg({{"message", "x"}}), "OTHER", true},
        {msg({{"message", "x"}, {"from", "OTHER"}}), "", false},
        {kv::Value("not a dictionary"), "OTHER", false},
    };
    for (auto& c : cases) {
        got.clear();
        n.notification(encode(c.info), c.sender);
        ASSERT_EQ(got.size(), c.delivered ? 1u : 0u) << c.sender;
        // The receiver sees the bus's sender in "from", whatever the payload said: the message
        // claiming "PRIMARY" arrives as "FORGER", and the one with no "from" at all arrives with
        // "OTHER".
        if (c.delivered)
            EXPECT_EQ(got[0].get("from"), kv::Value(c.sender));
    }
    EXPECT_EQ(host.agent, &n); // the handler answers through the receiving messenger
    n.notification(kv::Bytes{1, 2, 3}, "OTHER"); // garbage is dropped
    // The list is already empty before the garbage comes, because the last case of the table
    // cleared it and delivered nothing.
    EXPECT_TRUE(got.empty());

    // Posting: "to" only for one recipient; info entries come last and win.
    n.postMessage("releasing");
    n.postMessage("windowShown", "OTHER", msg({{"message", "moveWindowOrigin"}, {"origin", "{1, 2}"}}));
    ASSERT_EQ(bus.posts.size(), 2u);
    EXPECT_FALSE(bus.posts[0].second.contains("to"));
    EXPECT_EQ(bus.posts[0].second.get("from"), kv::Value(me));
    EXPECT_EQ(bus.posts[1].second.get("message"), kv::Value("moveWindowOrigin"));
    EXPECT_EQ(bus.posts[1].second.get("to"), kv::Value("OTHER"));
    EXPECT_EQ(bus.posts[1].second.get("origin"), kv::Value("{1, 2}"));
    kv::setInstanceBus(nullptr);
}

TEST(Rtf, EscapesSpecialAndNonAsciiCharacters)
{
    struct {
        const char* text;
        const char* body;
    } cases[] = {
        {"a\\b{c}", "a\\\\b\\{c\\}"},
        {"x\ty\r\nz\n", "x\\tab y\\\nz\\\n"},
        {"\xc3\xa9\xe2\x82\xac", "\\u233?\\u8364?"},
        {"\xf0\x9f\x94\xac", "\\u-10179?\\u-8916?"}, // a surrogate pair
        {"bad\xff", "bad\\u-3?"},
    };
    for (auto& c : cases) {
        std::string r = kv::rtf::fromText(c.text);
        // The body starts after the size, 24 half-points for the default 12 points; 6 is the
        // length of the searched string with its closing space. The brace added in the comparison
        // closes the document.
        std::string body = r.substr(r.find("\\fs24 ") + 6);
        EXPECT_EQ(body, std::string(c.body) + "}") << c.text;
    }
}

TEST(Rtf, ReadsTheCharactersAndLeavesTheTablesOut)
{
    struct {
        const char* rtf;
        const char* text;
    } cases[] = {
        // Code page 1252 bytes, where 0x80 and 0x93 are not Latin-1.
        {"{\\rtf1\\ansi caf\\'e9 \\'80 \\'93x\\'94}", "caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d"},
        {"{\\rtf1{\\fonttbl{\\f0\\fswiss Times;}}{\\colortbl;\\red9\\green9\\blue9;}{\\*\\expandedcolortbl;;}"
         "{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}a\\par b\\line c}",
         "a\nb\nc"},
        // \uN is followed by \ucN fallback characters (one by default) to skip.
        {"{\\rtf1\\uc2\\u8364xyz}", "\xe2\x82\xac" "z"},
        {"{\\rtf1\\u8364\\'80 tail\\u-3913?}", "\xe2\x82\xac tail\xef\x82\xb7"},
        {"{\\rtf1\\u55357?\\u56620?}", "\xf0\x9f\x94\xac"},
        {"{\\rtf1 a\\bin3 {}}b}", "ab"},
        {"{\\rtf1 x{\\*\\unknown hidden {\\b deep}}y\\~z\\tab w\\\\\\{\\}}", "xy\xc2\xa0z\tw\\{}"},
        {"{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt site}}}", "site"},
        {"{\\rtf1 in}after", "in"},
    };
    for (auto& c : cases) {
        const std::optional<kv::AttributedString> s = kv::rtf::toAttributedString(c.rtf);
        ASSERT_TRUE(s) << c.rtf;
        EXPECT_EQ(s->string(), c.text) << c.rtf;
    }
    EXPECT_FALSE(kv::rtf::toAttributedString("plain text"));
    EXPECT_FALSE(kv::rtf::toAttributedString(""));
    // What the writer writes reads back as the same text.
    const std::string text = "a\\b{c}\tx\ny \xc3\xa9\xe2\x82\xac \xf0\x9f\x94\xac";
    const std::optional<kv::AttributedString> back = kv::rtf::toAttributedString(kv::rtf::fromText(text, "Courier", 9));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->string(), text);
    // One run for the whole text: tabs, line breaks and escaped characters must not split it.
    ASSERT_EQ(back->runs().size(), 1u);
    EXPECT_EQ(back->runs()[0].attributes.font, (kv::Font{"Courier", 9, false, false}));
}

TEST(Rtf, ReadsFontSizeStyleAndColourOfEachRun)
{
    // \deff1 makes Times New Roman the font until \f0 picks another, and \fs20 is 10 points.
    // Closing the inner group brings back the upright Times for "b". Colour 1 is the first one
    // written out, as the empty entry before it is number 0. \plain returns to the default font at
    // 12 points and drops bold and colour.
    const std::optional<kv::AttributedString> s = kv::rtf::toAttributedString(
        "{\\rtf1\\deff1{\\fonttbl{\\f0 Courier;}{\\f1\\froman Times New Roman;}}"
        "{\\colortbl;\\red0\\green51\\blue255;}\\b\\fs20 B{\\i\\f0 I}b\\b0\\cf1 c\\plain n}");
    ASSERT_TRUE(s);
    const kv::Color blue = kv::Color::rgb(0, 51 / 255.0, 1);
    const std::vector<kv::TextRun> runs = {
        {"B", {kv::Font{"Times New Roman", 10, true, false}, std::nullopt}},
        {"I", {kv::Font{"Courier", 10, true, true}, std::nullopt}},
        {"b", {kv::Font{"Times New Roman", 10, true, false}, std::nullopt}},
        {"c", {kv::Font{"Times New Roman", 10, false, false}, blue}},
        {"n", {kv::Font{"Times New Roman", 12, false, false}, std::nullopt}},
    };
    EXPECT_EQ(s->runs(), runs);
}

TEST(Rtf, SaysHowTheReadingEndedAndRefusesWhatItCannotBound)
{
    using kv::rtf::Reading;
    const std::size_t deepest = kv::rtf::mostGroupDepth;
    // The document's own braces count as one level, so nested(3) gives "{\rtf1 a{{x}}}". The inner
    // groups change no format, which keeps "a" and "x" in a single run, within the limit of 2.
    auto nested = [](std::size_t depth) {
        return "{\\rtf1 a" + std::string(depth - 1, '{') + "x" + std::string(depth - 1, '}') + "}";
    };
    const struct {
        std::string rtf;
        // With a limit of 2, "a" and a bold "b" still fit, while a plain "c" after them would be a
        // third run. Nothing is returned then, and TooLarge is reported even if the document is
        // also unclosed.
        std::size_t mostRuns;
        Reading how;
        std::optional<std::string> text;
    } cases[] = {
        {"{\\rtf1 a\\b b}", 2, Reading::Whole, "ab"},
        {"{\\rtf1 a{\\b b", 2, Reading::Cut, "ab"}, // an unclosed document shows what it holds
        {"{\\rtf1 a{\\b b}", 2, Reading::Cut, "ab"},
        {"no rich text", 2, Reading::NotRtf, std::nullopt},
        {"{\\rtf1 a\\b b\\b0 c}", 2, Reading::TooLarge, std::nullopt},
        {"{\\rtf1 a\\b b\\b0 c", 2, Reading::TooLarge, std::nullopt},
        {nested(deepest), 2, Reading::Whole, "ax"},
        {nested(deepest + 1), 2, Reading::TooDeep, std::nullopt},
        // A file of opening braces is refused for its depth, not read as cut.
        {"{\\rtf1 a" + std::string(500, '{') + "b" + std::string(500, '}') + std::string(200000, '{'), 2,
         Reading::TooDeep, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtf.substr(0, 40));
        Reading how = Reading::Whole;
        const std::optional<kv::AttributedString> s = kv::rtf::toAttributedString(c.rtf, &how, c.mostRuns);
        EXPECT_EQ(how, c.how);
        ASSERT_EQ(s.has_value(), c.text.has_value());
        if (s)
            EXPECT_EQ(s->string(), *c.text);
    }
}

TEST(Rtf, GroupsGiveTheirStateBackAndLateTablesApplyFromThereOn)
{
    // \b0 ends with its group, so "z" is bold again, while "w" inherits plain from the group
    // around it. \cf1 comes before there is a colour table and has no effect on "c", which
    // therefore joins "v" in one run. The number is kept, though: once the table is read, "r"
    // turns red without a new \cf1. The font table works likewise for font 0.
    const std::optional<kv::AttributedString> s = kv::rtf::toAttributedString(
        "{\\rtf1\\b {{x\\b0 y}z}{{\\b0{w}}}v\\cf1 c{\\colortbl;\\red255\\green0\\blue0;}r"
        "{\\fonttbl{\\f0 Courier;}}f}");
    ASSERT_TRUE(s);
    const kv::Font bold{"Helvetica", 12, true, false}, plain{"Helvetica", 12, false, false};
    const std::vector<kv::TextRun> runs = {
        {"x", {bold, std::nullopt}},
        {"y", {plain, std::nullopt}},
        {"z", {bold, std::nullopt}},
        {"w", {plain, std::nullopt}},
        {"vc", {bold, std::nullopt}}, // colour 1 is not yet in the table
        {"r", {bold, kv::Color::rgb(1, 0, 0)}},
        {"f", {kv::Font{"Courier", 12, true, false}, kv::Color::rgb(1, 0, 0)}},
    };
    EXPECT_EQ(s->runs(), runs);
}

TEST(LogWindow, MessagesSaveExportAndDescribeTheLog)
{
    kdtest::TempFolder temp;
    const fs::path& dir = temp.dir();
    LogWindow log;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> panelsInUse(panels);
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = msgExportTextFile;
    EXPECT_NE(log.message(&q), 0); // nothing to export yet
    messageT emptySave;
    emptySave.code = msgSave;
    EXPECT_EQ(log.message(&emptySave), 0); // an empty log is not saved and shows no panel
    EXPECT_TRUE(panels.seen().empty());
    log.appendText("line\n");
    EXPECT_EQ(log.message(&q), 0);

    messageT save;
    save.code = msgSave;
    panels.cancel();
    EXPECT_EQ(log.message(&save), 0); // the panel was cancelled: nothing written
    EXPECT_FALSE(fs::exists(dir / "Kelv Desk Log.rtfd"));
    panels.choose((dir / "Kelv Desk Log.rtfd").string());
    EXPECT_EQ(log.message(&save), 0);
    EXPECT_TRUE(fs::exists(dir / "Kelv Desk Log.rtfd" / "TXT.rtf"));
    messageT text;
    text.code = msgExportTextFile;
    panels.choose((dir / "Kelv Desk Log.txt").string());
    EXPECT_EQ(log.message(&text), 0);
    EXPECT_EQ(readFile(dir / "Kelv Desk Log.txt"), "line\n");
    // Save to a name ending in .txt writes plain text, not a package folder.
    panels.choose((dir / "mylog.txt").string());
    EXPECT_EQ(log.message(&save), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "mylog.txt"));
    EXPECT_EQ(readFile(dir / "mylog.txt"), "line\n");
    // The last extension decides the format: ".rtfd.txt" is plain text, although ".rtfd" occurs in
    // the name.
    panels.choose((dir / "plain.rtfd.txt").string());
    EXPECT_EQ(log.message(&save), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "plain.rtfd.txt"));
    auto seen = panels.seen();
    // The five are the cancelled save, the package, the text export and the two saves to .txt
    // names. The save of the empty log asked nothing.
    ASSERT_EQ(seen.size(), 5u); // the log's file keeps its default name: each save asks
    // The proposed name agrees with the panel's message, for both commands.
    EXPECT_EQ(seen[1].defaultName, "Kelv Desk Log.txt");
    EXPECT_EQ(seen[3].defaultName, "Kelv Desk Log.txt");
    EXPECT_EQ(seen[2].defaultName, "Kelv Desk Log.txt");
    EXPECT_EQ(seen[2].message, "Saving Log as a text file");
    EXPECT_EQ(seen[1].message, "Saving Log as a text file");
    // A log with a file of its own is saved there as rich text without a panel.
    log.file.setURL(kv::fileUrl((dir / "mine.rtfd").string()));
    EXPECT_EQ(log.message(&save), 0);
    EXPECT_TRUE(fs::exists(dir / "mine.rtfd" / "TXT.rtf"));
    // Asks the panel host afresh, since "seen" is a copy taken earlier and would not show a sixth
    // panel.
    EXPECT_EQ(panels.seen().size(), 5u);

    messageT excel;
    excel.code = msgExportToExcel;
    EXPECT_EQ(log.message(&excel), 270); // "This feature is not supported!": no Excel here
    // The text is handed over in the message even though the command reports an error.
    EXPECT_EQ(excel.object, kv::Value("line\n"));
    messageT entry;
    entry.code = msgWindowMenuEntry;
    EXPECT_EQ(log.message(&entry), 0);
    EXPECT_EQ(entry.object.get("isBold"), kv::Value(true));

    log.setVisible(true);
    log.requestClose(); // closing only hides the log
    EXPECT_FALSE(log.isVisible());
    EXPECT_TRUE(log.canClose());
}

TEST(LogWindow, OpensItsWindowStoresItsFrameAndOnlyHidesWhenClosed)
{
    kv::qt::testing::host();
    OwnPrefs prefs;
    {
        LogWindow log;
        log.appendText("kept\n");
        ASSERT_EQ(log.openWindow({100, 100, 200, 300}, "Log", false), 0);
        kv::host::Window* w = log.window();
        ASSERT_TRUE(w);
        EXPECT_TRUE(log.isVisible());
        EXPECT_EQ(w->title(), "Log");
        EXPECT_EQ(log.text(), "kept\n"); // the text moved into the window's view
        std::thread([&] { log.appendText("from a thread\n"); }).join();
        EXPECT_EQ(log.text(), "kept\nfrom a thread\n");

        messageT m;
        m.code = msgStorePreferences;
        EXPECT_EQ(log.message(&m), 0);
        kv::host::Rect f = w->frame();
        // Compared with the frame the window reports, not with the one asked for when it was
        // opened, as the two may differ.
        EXPECT_EQ(Pref("ResultWindow_windowShape").value(),
                  kv::Value(stringFromRect(rectT<double>(f.x, f.y, f.w, f.h))));
        messageT e;
        e.code = msgWindowMenuEntry;
        EXPECT_EQ(log.message(&e), 0);
        EXPECT_EQ(e.object.get("title"), kv::Value("Log"));

        // The cast holds because the Qt host was set up at the start of this test, so the log's
        // window is a QtWindow.
        static_cast<kv::qt::QtWindow*>(w)->widget()->close(); // the close box
        kv::qt::testing::pumpEvents();
        EXPECT_FALSE(log.isVisible());
        // The same window object is kept after closing, so a later entry with the show flag can
        // bring it back.
        EXPECT_EQ(log.window(), w);
        log.printFormat(true, "%@\n", "shown again");
        EXPECT_TRUE(log.isVisible());
    }
}

// Edit > Duplicate is greyed in a text window, whose copy and paste would
// only copy its text and paste it over itself; its Copy and Paste stay.
TEST(LogWindow, DuplicateIsGreyedWhereCopyAndPasteApply)
{
    LogWindow log;
    log.appendText("line\n");
    log.isDirty_ = false;
    messageT q;
    q.code = msgMenuQuery;
    // A query answers 0 for a command that applies and 1 for one to be greyed. The first element
    // has to spell out std::pair, because the type of the list is deduced from it and the bare
    // braces after it give none.
    for (auto [asked, answer] : {std::pair{msgCopy, 0}, {msgPaste, 0}, {msgDuplicate, 1}}) {
        q.param1 = asked;
        EXPECT_EQ(log.message(&q), answer) << asked;
    }
    messageT d;
    d.code = msgDuplicate;
    EXPECT_EQ(log.message(&d), statusNotHandled);
    EXPECT_FALSE(log.isDirty_) << "nothing was pasted";
}
