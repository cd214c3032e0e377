// The launch's parts that can be checked alone, the delegate's conversation with
// the other copies, and one whole launch inside the test process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>

#include "app/kelv_cocoa.h"
#include "foundation/wincNS.h"
#include "foundation/PreferenceFile.h"
#include "formats/openFileDispatcher.h"
#include "platform/alertHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/tempFolder.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/processHome.h"

namespace {

std::string stamp(const char* date)
{
    return std::string(date) + " 10:00:00 Kelv Desk start\n";
}

} // namespace

TEST(LaunchLog, KeepsTheSessionsOfTheLastThreeStartDays)
{
    const std::string d1 = "\n" + stamp("01/02/2026") + "first day\n";
    const std::string d2 = "\n" + stamp("01/03/2026") + "second day\n";
    const std::string d2b = "\n" + stamp("01/03/2026") + "second day again\n";
    const std::string d3 = "\n" + stamp("02/01/2026") + "third day\n";
    const std::string d4 = "\n" + stamp("01/01/2027") + "fourth day\n";
    struct Case {
        std::string log, expected;
    } cases[] = {
        {"", ""},
        {d1 + d2 + d3, d1 + d2 + d3},                               // three days: all kept
        {d1 + d2 + d3 + d4, "\n" + (d2 + d3 + d4).substr(1)},       // four: the first goes
        {d1 + d2 + d2b + d3, d1 + d2 + d2b + d3},                   // two starts on one day count once
        {d1 + d2 + d2b + d3 + d4, "\n" + (d2 + d2b + d3 + d4).substr(1)},
        {"junk Kelv Desk start\n" + d1, "junk Kelv Desk start\n" + d1}, // no date before it
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepLastThreeStartDays(c.log), c.expected) << c.log;
}

TEST(LaunchFreeSpace, WarnsBelowOneGigabyteAndOnAFailedQuery)
{
    EXPECT_FALSE(freeSpaceWarningMegabytes(1000000000.0));
    ASSERT_TRUE(freeSpaceWarningMegabytes(999999999.0));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *freeSpaceWarningMegabytes(999999999.0));
    EXPECT_STREQ(text, "1000.0");
    ASSERT_TRUE(freeSpaceWarningMegabytes(std::nullopt));
    EXPECT_DOUBLE_EQ(*freeSpaceWarningMegabytes(std::nullopt), -1e-6);
}

TEST(LaunchCleanup, RemovesOnlyItsOwnVisibleFiles)
{
    namespace fs = std::filesystem;
    kdtest::TempFolder temp;
    const fs::path& dir = temp.dir();
    fs::create_directories(dir / "kelvdesk-folder");
    for (const char* n : {"kelvdesk-1", "kelvdesk.tmp", ".kelvdesk-hidden", "other-kelvdesk", "notes"})
        std::ofstream(dir / n) << "x";
    EXPECT_EQ(removeOwnTemporaryFiles(dir.string(), "kelvdesk"), 3);
    for (const char* kept : {".kelvdesk-hidden", "other-kelvdesk", "notes"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_FALSE(fs::exists(dir / "kelvdesk-1"));
    EXPECT_FALSE(fs::exists(dir / "kelvdesk-folder"));
    EXPECT_EQ(removeOwnTemporaryFiles("", "kelvdesk"), 0);
}

// A PDF export that was ended leaves its temporary file beside the chosen name
// and a note of it among the program's temporary files: the start removes both,
// and nothing else beside the target.
TEST(LaunchCleanup, RemovesTheTemporaryFilesItsNotesNameBesideTheirTargets)
{
    namespace fs = std::filesystem;
    kdtest::TempFolder temp;
    const fs::path program = temp.dir() / "tmp", desktop = temp.dir() / "Desktop";
    fs::create_directories(program);
    fs::create_directories(desktop);
    const fs::path left = desktop / "figure.pdf.Xy12Zq", kept = desktop / "figure.pdf";
    std::ofstream(left) << "%PDF-1.4 cut";
    std::ofstream(kept) << "%PDF-1.4 whole";
    std::ofstream(program / "kelvdesk beside 0A1B.note") << left.string();
    EXPECT_EQ(removeOwnTemporaryFiles(program.string(), "kelvdesk"), 1);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::is_empty(program));
}

// A start while another run of the program lives (on another session bus,
// which the instance bus does not reach) leaves everything: the running
// program's export in progress, its note and its movie. Once that run has
// ended, the next start takes what it left.
TEST(LaunchCleanup, LeavesARunningProgramsTemporariesAndTakesThoseOfOneThatEnded)
{
    namespace fs = std::filesystem;
    kdtest::TempFolder temp;
    const fs::path program = temp.dir() / "tmp", desktop = temp.dir() / "Desktop";
    fs::create_directories(program);
    fs::create_directories(desktop);
    // The other run: marks itself, says so, and lives until its pipe closes.
    int marked[2], live[2];
    ASSERT_EQ(::pipe(marked), 0);
    ASSERT_EQ(::pipe(live), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(marked[0]);
        ::close(live[1]);
        const char ok = kv::markRunning(program.string(), "kelvdesk") ? 'y' : 'n';
        (void)!::write(marked[1], &ok, 1);
        char c;
        while (::read(live[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(marked[1]);
    ::close(live[0]);
    char ok = 0;
    ASSERT_EQ(::read(marked[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // This start marks itself too, as every start does before it cleans up.
    ASSERT_TRUE(kv::markRunning(program.string(), "kelvdesk"));

    const fs::path exporting = desktop / "figure.pdf.b1ehRi", movie = program / "kelvdesk movie 0C2D.mov",
                   note = program / "kelvdesk beside 0A1B.note";
    std::ofstream(exporting) << "%PDF-1.4 growing";
    std::ofstream(movie) << "moov";
    std::ofstream(note) << exporting.string();
    EXPECT_EQ(removeOwnTemporaryFiles(program.string(), "kelvdesk"), 0);
    for (const fs::path& p : {exporting, movie, note})
        EXPECT_TRUE(fs::exists(p)) << p;

    ::close(live[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_EQ(removeOwnTemporaryFiles(program.string(), "kelvdesk"), 2);
    for (const fs::path& p : {exporting, movie, note})
        EXPECT_FALSE(fs::exists(p)) << p;
    // What is left is this run's own mark.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(program))
        left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".kelvdesk run ", 0), 0u) << left[0];
    EXPECT_FALSE(kv::otherRunMarked(program.string(), "kelvdesk"));
}

// ctest runs the tests of this program as processes side by side, and the
// launch tests run the start-up clean-up. A start in another test process must
// leave this one's temporaries alone: the PDF export of a figure in mid-write
// (its part file beside the target and the note naming it) stays whole.
TEST(LaunchCleanup, AStartInAnotherTestProcessLeavesThisOnesExportInProgress)
{
    namespace fs = std::filesystem;
    kdtest::TempFolder temp;
    const std::string own = kv::userTemporaryFolder();
    ASSERT_FALSE(own.empty());
    const fs::path part = temp.dir() / "figure.pdf.Ab12Cd",
                   note = fs::path(own) / (kv::processName() + " beside 7E7E.note");
    std::ofstream(part) << "%PDF-1.4 growing";
    std::ofstream(note) << part.string();

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const kdtest::ChildRun other = kdtest::runChild(kdtest::commandAsStartedByTheTests(
        {self.string(), "--gtest_filter=Launch.QueuedPreferenceDocumentIsTakenAndTheOthersOpenInOrder"}));
    ASSERT_EQ(other.exitCode, 0) << other.out;
    ASSERT_NE(other.out.find("[  PASSED  ] 1 test"), std::string::npos) << other.out;
    EXPECT_TRUE(fs::exists(part));
    EXPECT_TRUE(fs::exists(note));
    std::error_code ec;
    fs::remove(note, ec);
}

namespace {

int notify(kelv_cocoa& d, const kv::Value& info)
{
    messageT m;
    m.code = msgNotification;
    m.object = info;
    return d.message(&m);
}

kv::Value note(const char* message, const char* from)
{
    kv::Value v = kv::Value::dictionary();
    v.set("message", kv::Value(message));
    v.set("from", kv::Value(from));
    return v;
}

} // namespace

TEST(InstanceChannel, PrimaryAndSecondaryRecords)
{
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    theLogWindow().setInstanceLink(&d);

    // An announcement that says primary is dropped; one that does not is recorded.
    kv::Value primaryAnnouncement = note("applicationDidFinishLaunching", "A");
    primaryAnnouncement.set("IamPrimaryApp", kv::Value(true));
    EXPECT_EQ(notify(d, primaryAnnouncement), 0);
    EXPECT_TRUE(d.secondaryApps().empty());
    kv::Value secondary = note("applicationDidFinishLaunching", "B");
    secondary.set("ipaddr", kv::Value("127.0.0.1"));
    secondary.set("portID", kv::Value(4711));
    secondary.set("IamPrimaryApp", kv::Value(false));
    EXPECT_EQ(notify(d, secondary), 0);
    ASSERT_EQ(d.secondaryApps().size(), 1u);
    EXPECT_EQ(*d.secondaryApps()[0].get("uniqueID").asString(), "B");
    EXPECT_EQ(d.secondaryApps()[0].get("portID").intValue(), 4711);

    // The answer of a primary makes this copy secondary; its record has no address.
    EXPECT_EQ(notify(d, note("IamPrimaryApp", "P")), 0);
    EXPECT_FALSE(d.IamPrimaryApp());
    EXPECT_FALSE(d.primaryApp().contains("ipaddr"));
    EXPECT_FALSE(theLogWindow().isVisible());

    // A secondary copy records no newcomer.
    kv::Value third = note("applicationDidFinishLaunching", "C");
    third.set("IamPrimaryApp", kv::Value(false));
    EXPECT_EQ(notify(d, third), 0);
    EXPECT_EQ(d.secondaryApps().size(), 1u);

    // "releasing" from a stranger changes nothing; from the primary it makes this copy primary.
    EXPECT_EQ(notify(d, note("releasing", "X")), 0);
    EXPECT_FALSE(d.IamPrimaryApp());
    EXPECT_EQ(d.secondaryApps().size(), 1u);
    EXPECT_EQ(notify(d, note("releasing", "P")), 0);
    EXPECT_TRUE(d.IamPrimaryApp());
    EXPECT_TRUE(theLogWindow().isVisible());
    EXPECT_EQ(notify(d, note("releasing", "B")), 0);
    EXPECT_TRUE(d.secondaryApps().empty());

    // Forwarded log lines of a registered secondary land in the log; those of
    // any other sender are dropped. An unknown message is not handled.
    theLogWindow().clear();
    kv::Value line = note("log_append", "B");
    line.set("string", kv::Value("forwarded\n"));
    EXPECT_EQ(notify(d, line), 0);
    EXPECT_EQ(theLogWindow().text(), "");
    EXPECT_EQ(notify(d, secondary), 0);
    EXPECT_EQ(notify(d, line), 0);
    EXPECT_EQ(theLogWindow().text(), "forwarded\n");
    EXPECT_EQ(notify(d, note("somethingElse", "B")), statusNotHandled);
    theLogWindow().setInstanceLink(nullptr);
}

namespace {

// A launch without windows whose opened documents are listed in opened.
kelv_cocoa::Environment recordingOpens(std::vector<std::string>& opened)
{
    kelv_cocoa::Environment env;
    env.withWindows = false;
    env.freeDiskBytes = [] { return std::optional<double>(5e9); };
    env.openFileDispatcher = [&opened](PacketLocation& l) {
        opened.push_back(l.path());
        return 0;
    };
    return env;
}

} // namespace

TEST(Launch, QueuedPreferenceDocumentIsTakenAndTheOthersOpenInOrder)
{
    kv::qt::testing::host();
    kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    namespace fs = std::filesystem;
    kdtest::TempFolder temp;
    const fs::path& dir = temp.dir();
    const std::string a = (dir / "a.tif").string(), pref = (dir / "Mine.KVPREF").string(),
                      b = (dir / "b.tif").string();

    std::vector<std::string> opened, steps;
    kelv_cocoa::Environment env = recordingOpens(opened);
    env.trace = [&](const char* s) { steps.push_back(s); };
    {
        kelv_cocoa d(env);
        EXPECT_TRUE(d.applicationOpenFile(a));
        EXPECT_TRUE(d.applicationOpenFile(pref));
        EXPECT_TRUE(d.applicationOpenFile(b));
        EXPECT_TRUE(opened.empty()); // queued until the launch ends
        d.applicationDidFinishLaunching();
        EXPECT_EQ(opened, (std::vector<std::string>{a, b}));
        EXPECT_EQ(currentPreferenceFile().pathString('/').value_or(""), pref);
        EXPECT_EQ(d.launchQueue().count(), 0);
        EXPECT_GT(d.server.listeningPort(), 0);

        // After the launch a document opens at once.
        const std::string c = (dir / "c.tif").string();
        d.applicationOpenFile(c);
        EXPECT_EQ(opened.back(), c);
        EXPECT_TRUE(d.applicationShouldTerminate());
        d.applicationWillTerminate();
    }
    applicationTerminating = false;
    EXPECT_EQ(steps.back(), "terminatingMessage");
    EXPECT_NE(theLogWindow().text().find(" Kelv Desk quit"), std::string::npos);
    EXPECT_TRUE(fs::exists(pref));
}

// A MetaImage named by its header and by its data file (in either order), or a
// file named twice, opens once; a ".raw" without a header beside it is a
// document of its own.
TEST(Launch, AMetaImageNamedByBothItsFilesOpensOnce)
{
    kv::qt::testing::host();
    kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    namespace fs = std::filesystem;
    kdtest::TempFolder temp;
    auto file = [&](const char* name) {
        const std::string p = (temp.dir() / name).string();
        std::ofstream(p) << "x";
        return p;
    };
    const std::string mhd = file("vol.mhd"), raw = file("vol.raw"), alone = file("alone.raw"), tif = file("a.tif");
    std::vector<std::string> opened;
    const kelv_cocoa::Environment env = recordingOpens(opened);
    {
        kelv_cocoa d(env);
        // a preference document of its own, as a launch takes one
        for (const std::string& n : {(temp.dir() / "Mine.KVPREF").string(), mhd, raw, alone, tif, tif})
            EXPECT_TRUE(d.applicationOpenFile(n));
        d.applicationDidFinishLaunching();
        EXPECT_EQ(opened, (std::vector<std::string>{mhd, alone, tif}));
        EXPECT_TRUE(d.applicationShouldTerminate());
        d.applicationWillTerminate();
    }
    applicationTerminating = false;
}

// Files named on the command line that are not there: each alert names its
// file and says that it does not exist.
// The log forwards through the delegate that launched; once the delegate is
// gone the log forwards through nothing, also when another log was made and
// went meanwhile.
TEST(Launch, TheLogForwardsThroughNoDelegateOnceItIsGone)
{
    kv::qt::testing::host();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    env.freeDiskBytes = [] { return std::optional<double>(5e9); };
    env.openFileDispatcher = [](PacketLocation&) { return 0; };
    kv::HeadlessAlertHost::shared().setEcho(false);
    kdtest::TempFolder temp;  // the preferences the launch reads and the quit writes
    {
        kdtest::UseAsCurrent<kv::AlertHost> quiet(kv::HeadlessAlertHost::shared());
        kelv_cocoa d(env);
        EXPECT_TRUE(d.applicationOpenFile((temp.dir() / "Mine.KVPREF").string()));
        d.applicationDidFinishLaunching();
        EXPECT_EQ(theLogWindow().instanceLink(), &d);
        { LogWindow other; }
        EXPECT_TRUE(d.applicationShouldTerminate());
        d.applicationWillTerminate();
    }
    applicationTerminating = false;
    EXPECT_EQ(theLogWindow().instanceLink(), nullptr);
}

TEST(Launch, EachMissingDocumentIsNamedInItsAlert)
{
    kv::qt::testing::host();
    kdtest::TempFolder temp;
    kelv_cocoa::Environment env;
    env.withWindows = false;
    env.openFileDispatcher = [](PacketLocation& l) { return int(openFileDispatcher(l)); };
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    std::vector<kv::HeadlessAlertHost::Record> alerts;
    {
        kdtest::UseAsCurrent<kv::AlertHost> quiet(kv::HeadlessAlertHost::shared());
        kelv_cocoa d(env);
        d.finishInitialization = true;
        for (const char* name : {"a.tif", "b.dtf", "notes.txt", "c.kvcor"})
            EXPECT_TRUE(d.applicationOpenFile((temp.dir() / name).string()));
        alerts = kv::HeadlessAlertHost::shared().records();
    }
    ASSERT_EQ(alerts.size(), 4u);
    EXPECT_EQ(alerts[0].request.message, "\"a.tif\" cannot be opened: it does not exist.");
    EXPECT_EQ(alerts[3].request.message, "\"c.kvcor\" cannot be opened: it does not exist.");
}

namespace {
class RefusingWindow : public windowT {
public:
    bool refuseQuitApplication() override { return true; }
};
} // namespace

TEST(Launch, OneRefusingWindowCancelsTheQuit)
{
    kv::qt::testing::host();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    EXPECT_TRUE(d.applicationShouldTerminate());
    RefusingWindow refusing;
    auto* w = new QWidget(nullptr, Qt::Window);
    auto* c = new wincNS;
    c->initWithWindow(w, &refusing);
    EXPECT_FALSE(d.applicationShouldTerminate());
    refusing.close();
    kv::qt::testing::pumpEvents();
    EXPECT_TRUE(d.applicationShouldTerminate());
}
