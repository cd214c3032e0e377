// The program's open panel: the packet list of a data file and the locations a choice gives.
#include "element/KELVFileOpenPanel.h"
#include "element/tests/ElOpTestSupport.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Checks how the open panel lists a data file's packets and how a choice of files and rows becomes
// packet locations. Two tests write real record files in a temporary folder, hand the path to a
// panel and wait for the list before they read its rows. The other two need no file: one feeds
// choices straight to the location rules, the other replaces the panel with a scripted runner.
std::vector<std::int64_t> writeRecords(const std::string& file, int n)
{
    ElOpFile(file).create();
    std::vector<std::int64_t> pos;
    for (int i = 0; i < n; ++i) {
        TestElement e;
        e.setFilePath(file);
        e.dataIdString(("REC" + std::to_string(i)).c_str(), false);
        std::snprintf(e.comment, sizeof e.comment, "trial %d", i);
        e.exp_time = 1700000000 + i;
        e.fill(64 + std::uint64_t(i), 1);
        EXPECT_EQ(e.saveToDataFile(2), 0);
        // fpos is read after the save, so the tests compare rows with the position the save left
        // in the element.
        pos.push_back(e.fpos);
    }
    return pos;
}

// Polls for at most 500 times 5 ms, about 2.5 s. A failed ASSERT leaves only this helper, so
// callers still check the row count themselves.
void waitForList(KELVFileOpenPanel& p)
{
    for (int i = 0; i < 500 && !p.listComplete(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(p.listComplete());
}

std::vector<std::int64_t> positions(refsT<PacketLocation>& l)
{
    std::vector<std::int64_t> v;
    for (std::int64_t i = 0; i < l.count(); ++i)
        v.push_back(l.at(i)->position);
    return v;
}

} // namespace

TEST(FileOpenPanelChoice, LocationsFollowTheSelectionRules)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::int64_t> rows;
        bool single;
        std::vector<std::int64_t> positions;
    };
    const Case cases[] = {
        {"one file, rows 2 and 5", {"/d/a.dtf"}, {2000, 5000}, false, {2000, 5000}},
        {"two files, rows ignored", {"/d/a.dtf", "/d/b.dtf"}, {2000}, false, {0, 0}},
        {"one file, no row", {"/d/a.dtf"}, {}, false, {0}},
        {"single, no row", {"/d/a.dtf"}, {}, true, {0}},
        {"single, a row", {"/d/a.dtf"}, {3000}, true, {3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refsT<PacketLocation> out;
        FileOpenPanelChoice choice{c.files, c.rows, false};
        appendChosenLocations(out, choice, c.single);
        EXPECT_EQ(positions(out), c.positions);
        // Location i belongs to file i, held at the last file: one file with two rows gives i = 1,
        // which still maps to file 0.
        for (std::int64_t i = 0; i < out.count(); ++i)
            EXPECT_EQ(out.at(i)->path(), c.files[std::min<std::size_t>(std::size_t(i), c.files.size() - 1)]);
    }
}

TEST_F(TempFolder, ThePacketListShowsTheElementsTheFilterAccepts)
{
    const std::string file = path("trials.dat");
    const std::vector<std::int64_t> pos = writeRecords(file, 4);
    KELVFileOpenPanel panel;
    // Rejecting REC0 shifts the rows by one: row 0 is REC1 at pos[1] and row 2 is REC3 at pos[3].
    panel.packetFilterCallback = [](const ElOp& e) { return std::strcmp(e.data_id, "REC0") != 0; };
    panel.selectionDidChange(file);
    waitForList(panel);
    ASSERT_EQ(panel.rowCount(), 3);
    EXPECT_EQ(panel.rowPosition(0), pos[1]);
    EXPECT_EQ(panel.rowPosition(2), pos[3]);
    EXPECT_EQ(panel.rowText(0).substr(0, 5), "REC1 ");
    EXPECT_NE(panel.rowText(0).find(" trial 1"), std::string::npos);

    // A plain file lists nothing; a new selection empties the list first.
    const std::string plain = path("notes.txt");
    kdtest::writeFileBytes(plain, {'h', 'i', '\n'});
    panel.selectionDidChange(plain);
    waitForList(panel);
    EXPECT_EQ(panel.rowCount(), 0);
    // No wait here: with no file selected the list must be empty as soon as the call returns.
    panel.selectionDidChange(std::nullopt);
    EXPECT_EQ(panel.rowCount(), 0);
}

// The packet list walks the records' headers alone: the records' parameter
// files, each far larger than the data file, stay unread.
TEST_F(TempFolder, ThePacketListReadsNoParameterFile)
{
    const std::string file = path("marked.dat");
    ElOpFile(file).create();
    std::uint64_t paramBytes = 0;
    for (int i = 0; i < 3; ++i)
        paramBytes = appendMarkedRecord(file, "REC" + std::to_string(i), 20000);
    // Counted after the records are written, so that reads made while writing them do not weigh on
    // the panel.
    const std::int64_t before = kdtest::bytesReadSoFar();
    ASSERT_GE(before, 0) << "the system does not count the bytes read";
    KELVFileOpenPanel panel;
    panel.selectionDidChange(file);
    waitForList(panel);
    EXPECT_EQ(panel.rowCount(), 3);
    EXPECT_LT(kdtest::bytesReadSoFar() - before, std::int64_t(paramBytes) / 4);
}

TEST(FileOpenPanelRun, CancelAppendsNothingAndTheStackBoxNeedsAPlaceForItsAnswer)
{
    FileOpenPanelRequest seen;
    std::optional<FileOpenPanelChoice> answer;
    // The lambda holds answer by reference: empty at first, it acts as Cancel, and the assignment
    // below changes what the second run gets.
    setFileOpenPanelRunner([&](KELVFileOpenPanel&, const FileOpenPanelRequest& q) {
        seen = q;
        return answer;
    });
    refsT<PacketLocation> out;
    EXPECT_EQ(runFileOpenPanel(out, false), 257);
    EXPECT_EQ(out.count(), 0);
    EXPECT_FALSE(seen.offerOpenAsStack);

    answer = FileOpenPanelChoice{{"/d/a.dtf", "/d/b.dtf"}, {}, true};
    bool stack = false;
    EXPECT_EQ(runFileOpenPanel(out, false, {}, {}, &stack), 0);
    EXPECT_TRUE(seen.offerOpenAsStack);
    EXPECT_TRUE(stack);
    EXPECT_EQ(out.count(), 2);
    // The runner refers to this test's local variables, so it must be removed before they go out
    // of scope.
    setFileOpenPanelRunner(nullptr);
}
