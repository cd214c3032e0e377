/*
 * Runs the alert functions against the shared headless host, which records each request and takes
 * its answers from responses pushed beforehand. The tests compare the returned codes with the
 * recorded message, style, buttons and help page. Sheets are finished by their index in the
 * records, a worker's alert is served by draining the main queue by hand, and help pages go to a
 * recording URL opener instead of a browser.
 */
#include "foundation/alert.h"

#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

class Alerts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host outlives each test, and the tests count its records from 0, so leftovers would
        // shift every index.
        host().clear();
        host().setEcho(false);
    }
    void TearDown() override { host().setEcho(true); }
    static kv::HeadlessAlertHost& host() { return kv::HeadlessAlertHost::shared(); }
};

using RecordingOpener = kdtest::RecordingUrlOpener;

TEST_F(Alerts, ErrorCodesShowTheirSentenceAtTheirLevel)
{
    // Codes 0 and -128 return 0 without showing anything, so the four calls leave two records and
    // two beeps.
    EXPECT_EQ(alertForError(-108), 0);
    EXPECT_EQ(alertForError(260), 0);
    EXPECT_EQ(alertForError(0), 0);
    EXPECT_EQ(alertForError(-128), 0);
    auto r = host().records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].request.message, "Memory shortage.");
    EXPECT_EQ(r[0].request.style, kAlertStyleInformational);
    EXPECT_EQ(r[1].request.message, "File I/O error");
    EXPECT_EQ(r[1].request.style, kAlertStyleCritical);
    EXPECT_TRUE(r[1].request.secondButton.empty());
    EXPECT_EQ(host().beeps(), 2);
}

TEST_F(Alerts, PendingTextIsShownUnchanged)
{
    // The stored text is "50%", with a bare percent sign; using it as a format a second time would
    // spoil it.
    errorfC("%d%%", 50);
    alertForError(266);
    lastErrorMessage(std::string(), std::nullopt);
    alertForError(266);
    auto r = host().records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].request.message, "50%");
    EXPECT_EQ(r[0].request.style, kAlertStyleInformational);
    EXPECT_EQ(r[1].request.message, "");  // nothing stored: an empty message
}

TEST_F(Alerts, CancelButtonAnswers257)
{
    // The response has to be queued first, because the alert answers before it returns.
    host().pushResponse(kv::kAlertSecondButtonReturn);
    EXPECT_EQ(alertf(nullptr, true, "Discard %@?", std::string("stack.tif")), 257);
    host().pushResponse(kv::kAlertFirstButtonReturn);
    EXPECT_EQ(alertCriticalf(nullptr, true, "Discard %@?", "x"), 0);
    host().pushResponse(kv::kAlertSecondButtonReturn);  // no second button: never 257
    EXPECT_EQ(alertWarningf(nullptr, false, "Notice %d", 3), 0);
    auto r = host().records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].request.message, "Discard stack.tif?");
    EXPECT_EQ(r[0].request.secondButton, "Cancel");
    EXPECT_EQ(r[0].request.style, kAlertStyleInformational);
    EXPECT_EQ(r[1].request.style, kAlertStyleCritical);
    EXPECT_EQ(r[2].request.style, kAlertStyleWarning);
    EXPECT_TRUE(r[2].request.secondButton.empty());
    // A null format still shows an alert, with an empty message.
    EXPECT_EQ(alertf(nullptr, false, nullptr), 0);
    EXPECT_EQ(host().records().back().request.message, "");
}

TEST_F(Alerts, SheetReturnsAtOnceAndCompletesLater)
{
    // The made-up address is just carried into the record and compared there; nothing may
    // dereference it.
    auto* window = reinterpret_cast<kv::host::Window*>(0x1000);
    long got = 0;
    EXPECT_EQ(showAlert(kAlertStyleInformational, "Save?", "Don't Save", nullptr, window, [&](long r) { got = r; }),
              0);
    EXPECT_EQ(showAlert(kAlertStyleInformational, "No block", nullptr, nullptr, window), 0);
    EXPECT_EQ(got, 0);
    // The completion gets the raw button code, not the 257 that a blocking alert makes of the
    // second button.
    EXPECT_TRUE(host().finishSheet(0, kv::kAlertSecondButtonReturn));
    EXPECT_EQ(got, kv::kAlertSecondButtonReturn);
    // A sheet shown without a completion can be finished too.
    EXPECT_TRUE(host().finishSheet(1, kv::kAlertFirstButtonReturn));
    EXPECT_EQ(host().records()[0].window, window);
}

TEST_F(Alerts, WorkerThreadWaitsForTheMainThread)
{
    ASSERT_TRUE(kv::dispatch::isMainThread());
    host().setNeedsMainThread(true);
    host().pushResponse(kv::kAlertSecondButtonReturn);
    std::atomic<bool> done{false};
    kvStatus result = -1;
    std::thread worker([&] {
        result = showAlert(kAlertStyleWarning, "From a worker", "Cancel");
        done = true;
    });
    // Nothing is shown until the main thread runs its queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(host().records().empty());
    // The main thread must keep draining until the worker is done. Joining first would deadlock,
    // since the worker waits for this queue.
    while (!done.load())
        kv::dispatch::drainMainQueue();
    worker.join();
    EXPECT_EQ(result, 257);
    ASSERT_EQ(host().records().size(), 1u);
    // The host is shared, and the next test joins its worker without draining the queue, so it
    // needs this off.
    host().setNeedsMainThread(false);
}

// Without a user interface a worker's alert is recorded at once: a batch run whose
// main thread joins its workers cannot hang on it.
TEST_F(Alerts, HeadlessWorkerAlertsNeverWaitForTheMainThread)
{
    kvStatus result = -1;
    std::thread worker([&] { result = alertForError(260); });
    worker.join();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(host().records().size(), 1u);
    EXPECT_EQ(host().records()[0].request.message, "File I/O error");
}

TEST_F(Alerts, HelpButtonOpensThePageOfTheManual)
{
    // The folder has a space in it to show that the path is percent-encoded, while the # before
    // the fragment stays as it is.
    kdtest::ScopedEnv resources("KELVDESK_RESOURCES", "/opt/Kelv Desk/resources");
    RecordingOpener opener;
    kdtest::UseAsCurrent<kv::UrlOpener> openerInUse(opener);

    showAlert(kAlertStyleInformational, "Segment", nullptr, "imaging.html#segment");
    showAlert(kAlertStyleInformational, "No help");
    EXPECT_EQ(host().records()[0].request.helpPage, "imaging.html#segment");
    EXPECT_TRUE(host().pressHelp(0));
    EXPECT_FALSE(host().pressHelp(1));
    ASSERT_EQ(opener.urls.size(), 1u);
    EXPECT_EQ(opener.urls[0], "file:///opt/Kelv%20Desk/resources/Kelv%20Desk%20manual/imaging.html#segment");

    // The opener now fails with 256; openHelpPage turns that into 266 and leaves the opener's
    // reason as the last error message.
    opener.answer = 256;
    EXPECT_EQ(openHelpPage("general.html"), 266);
    EXPECT_EQ(lastErrorMessage(), "no browser");
    AlertHelpNS failing("general.html#editmenu");
    EXPECT_TRUE(failing.alertShowHelp());  // answers yes even when the page cannot open
    AlertHelpNS none("");
    EXPECT_TRUE(none.alertShowHelp());
    // Three requests: the help button, openHelpPage and the failing page. The empty page name
    // never reached the opener.
    EXPECT_EQ(opener.urls.size(), 3u);
}

} // namespace
