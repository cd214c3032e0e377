// The spike timing browser's model: row ids, order, texts, the spike timing
// file, and the regrouping of rows by drag and drop and deletion.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>

#include "numeric/spikeTimingBrowser.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

// Checks the spike timing browser model through its public calls, on small sums built by one
// helper, with no window involved. Sums are appended to a browser, and rows are then named by the
// ids that encode a sum and perhaps one of its children. The same ids drive lookup, drag data and
// deletion. The file tests turn a browser into bytes and read them back, whole, cut short or
// altered. The regrouping tests pass the bytes of writeRows to acceptDrop and drain the main queue
// before they look at the sums.
std::unique_ptr<SpikeTimingSum> pair(const std::string& name, std::vector<double> a = {1.0, 2.0},
                                     std::vector<double> b = {1.002, 2.003})
{
    auto s = std::make_unique<SpikeTimingSum>();
    s->pairName = name;
    s->expName = "exp";
    // Train names follow from the pair name, so a test can predict them: "[1]1-2" gives "[1]1-2a"
    // and "[1]1-2b".
    s->name1 = name + "a";
    s->name2 = name + "b";
    s->train1 = std::move(a);
    s->train2 = std::move(b);
    s->duration = 3;
    s->dirty = true;
    return s;
}

// Lists the pair names in the present order of the sums, so one comparison checks both which sums
// are there and how they are sorted.
std::vector<std::string> names(const SpikeTimingBrowser& b)
{
    std::vector<std::string> n;
    for (const auto& s : b.sums)
        n.push_back(s.sum->pairName);
    return n;
}

// Copies four bytes in the machine's own byte order; memcpy also works where the offset is not
// aligned for an int. There is no bounds check, so the caller must make sure that at + 4 does not
// pass the end.
std::int32_t word(const std::vector<std::uint8_t>& v, std::size_t at)
{
    std::int32_t w;
    std::memcpy(&w, v.data() + at, 4);
    return w;
}

} // namespace

TEST(SpikeTimingBrowser, RowIdsKeepChildrenInsideTheirSum)
{
    EXPECT_EQ(SpikeTimingBrowser::rowSum(SpikeTimingBrowser::childRowId(0, 65534)), 0);
    // The kind of a child row is its index plus 2, here 65534 + 2 = 65536. That no longer fits
    // into 16 bits, and it must not spill over into the sum's part of the id.
    EXPECT_EQ(SpikeTimingBrowser::rowKind(SpikeTimingBrowser::childRowId(0, 65534)), 65536);
    EXPECT_EQ(SpikeTimingBrowser::rowSum(SpikeTimingBrowser::sumRowId(3)), 3);
    SpikeTimingBrowser b;
    b.appendSum(pair("1-2"));
    b.sums[0].sum->children.append(*pair("c"));
    EXPECT_EQ(b.unitOfRow(SpikeTimingBrowser::sumRowId(0)), b.sums[0].sum.get());
    EXPECT_EQ(b.unitOfRow(SpikeTimingBrowser::childRowId(0, 0)), &b.sums[0].sum->children[0]);
    // An index one past the last child or the last sum, and the id 0, give a null pointer, so
    // callers have to test the result.
    EXPECT_EQ(b.unitOfRow(SpikeTimingBrowser::childRowId(0, 1)), nullptr);
    EXPECT_EQ(b.unitOfRow(SpikeTimingBrowser::sumRowId(1)), nullptr);
    EXPECT_EQ(b.unitOfRow(0), nullptr);
}

TEST(SpikeTimingBrowser, SortsByGroupOrByPair)
{
    SpikeTimingBrowser b;
    for (const char* n : {"[2]1-3", "[1]2-3", "[1]1-3"})
        b.appendSum(pair(n));
    b.rebuildRows();
    EXPECT_EQ(names(b), (std::vector<std::string>{"[1]1-3", "[1]2-3", "[2]1-3"}));
    // With the pair first, the bracketed group only breaks ties: [2]1-3 now comes before [1]2-3,
    // because 1 is less than 2 in the pair.
    b.settings.pairFirst = true;
    EXPECT_TRUE(b.controlChanged(1610));
    EXPECT_EQ(names(b), (std::vector<std::string>{"[1]1-3", "[2]1-3", "[1]2-3"}));
    for (bool pairFirst : {false, true}) {
        b.settings.pairFirst = pairFirst;
        EXPECT_EQ(b.compareKeys("[4]", "[4]"), 0);
    }
    // A name without a bracketed group sorts before the same pair with one.
    EXPECT_LT(b.compareKeys("1-3", "[1]1-3"), 0);
    EXPECT_LT(b.compareKeys("1-3", "2-3"), 0);
    EXPECT_GT(b.compareKeys("1-4", "1-3"), 0);

    // numbers at the ends of the int range are compared, not subtracted
    struct Case {
        const char* larger;
        const char* smaller;
    };
    // In each case the difference of the deciding numbers exceeds the int range: 2147483647 - (-1)
    // would be 2147483648, one more than an int holds. A comparison by subtraction could then
    // report the wrong sign.
    const Case cases[] = {
        {"[2147483647]1-2", "[-1]1-2"},
        {"[1]2147483647-2", "[1]-1-2"},
        {"[1]1-2147483647", "[1]1--2"},
        {"[2147483647]1-2", "[-2147483648]1-2"},
        {"2147483647-1", "-1-1"},
        {"1-2147483647", "1--2"},
    };
    // Each case runs under both sort orders and in both directions, since a sort needs the two
    // answers to be opposite.
    for (bool pairFirst : {false, true}) {
        b.settings.pairFirst = pairFirst;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.larger << " " << c.smaller << " pair first " << pairFirst);
            EXPECT_GT(b.compareKeys(c.larger, c.smaller), 0);
            EXPECT_LT(b.compareKeys(c.smaller, c.larger), 0);
        }
    }
}

TEST(SpikeTimingBrowser, TextsAndParameters)
{
    SpikeTimingBrowser b;
    for (const char* n : {"A", "B", "C"})
        b.appendSum(pair(n));
    // The settings are in milliseconds while the parameters are in seconds: a range of 50 becomes
    // -0.05 and a burst filter of 2 becomes 0.002.
    b.setUp(50, 0, 2);
    const SpikeTimingParams p = b.params();
    EXPECT_DOUBLE_EQ(p.rangeStart, -0.05);
    EXPECT_DOUBLE_EQ(p.binWidth, 0.005);  // no bin width given: 5 ms
    EXPECT_DOUBLE_EQ(p.burstFilter, 0.002);
    // The cell tags count from 1 and the statistic types from 0, so tag 3 selects type 2.
    b.settings.statCellTag = 3;
    EXPECT_EQ(b.params().statType, 2);
    // An empty selection stands for all sums here. This text lists them last to first, whereas the
    // table below starts with A.
    const std::string tau = b.tauText({});
    EXPECT_LT(tau.find("C\t"), tau.find("B\t"));
    EXPECT_LT(tau.find("B\t"), tau.find("A\t"));
    const std::string table = b.textTable({});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(table.rfind("spike pair\tSI\tCV5\tCV1\trange\tT\tb\tN\tJ\nA\t", 0), 0u);
    SpikeTimingBrowser empty;
    EXPECT_EQ(empty.textTable({}), "");

    // A calculation control makes every sum recalculate in full; 1608 does not.
    b.sums[0].sum->children.append(*pair("x"));
    b.sums[0].sum->calc(b.params());
    EXPECT_FALSE(b.sums[0].sum->needsCalc(b.params()));
    EXPECT_TRUE(b.controlChanged(1608));
    EXPECT_FALSE(b.sums[0].sum->needsCalc(b.params()));
    for (int tag : {1602, 1603, 1606, 1607, 1609}) {
        // Calculating first in each round clears what the previous tag caused, so the check after
        // it speaks for this tag alone.
        b.sums[0].sum->calc(b.params());
        EXPECT_TRUE(b.controlChanged(tag));
        EXPECT_TRUE(b.sums[0].sum->needsCalc(b.params())) << tag;
    }
    EXPECT_FALSE(b.controlChanged(1605));
}

TEST(SpikeTimingFile, EmptyBrowserAndEmptyUnitSizes)
{
    SpikeTimingBrowser b;
    const std::vector<std::uint8_t> f = b.fileImage();
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(word(f, 0), 100);
    // The second word is the number of bytes after the first two words: 24 - 8 = 16, made up of a
    // tag (4), a version (8) and the count of sums (4).
    EXPECT_EQ(word(f, 4), 16);
    EXPECT_EQ(word(f, 8), 100);
    double v;
    std::memcpy(&v, f.data() + 12, 8);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(word(f, 20), 0);
    std::vector<std::uint8_t> unit;
    spikeTimingFile::appendUnit(unit, SpikeTimingUnit());
    EXPECT_EQ(unit.size(), 104u);
}

TEST(SpikeTimingFile, RoundTripThroughAFileAndVersionOneRecords)
{
    SpikeTimingBrowser b;
    b.appendSum(pair("[1]1-2", {0.5, 1.5}, {0.51}));
    auto pooled = pair("[1]1-3");
    pooled->children.append(*pair("c1"));
    // This child holds rate series instead of spike trains, so the round trip also covers the
    // fields of binned mode.
    SpikeTimingUnit rates;
    rates.binnedMode = true;
    rates.baseBin = 0.01;
    rates.rate1 = {1, 2, 3};
    rates.mean1 = 2;
    rates.sd2 = 0.5;
    rates.isAuto = true;
    pooled->children.append(rates);
    b.appendSum(std::move(pooled));
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("spiketiming-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "pairs.spike").string();
    ASSERT_EQ(b.save(path), 0);
    EXPECT_EQ(b.save(dir.string()), kStatusError);  // a folder
    EXPECT_EQ(b.save(""), kStatusError);
    SpikeTimingBrowser r;
    ASSERT_EQ(r.open(path), 0);
    ASSERT_EQ(r.sums.size(), 2u);
    EXPECT_EQ(r.sums[0].sum->train1, (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(r.sums[0].sum->name2, "[1]1-2b");
    const SpikeTimingSum& s = *r.sums[1].sum;
    ASSERT_EQ(s.children.size(), 2u);
    // A sum read from a file comes back marked for calculation.
    EXPECT_TRUE(s.dirty);
    EXPECT_TRUE(s.children[1].binnedMode);
    EXPECT_TRUE(s.children[1].isAuto);
    EXPECT_EQ(s.children[1].rate1, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(s.children[1].sd2, 0.5);
    // Comparing the images covers every stored field, including those not checked one by one
    // above.
    EXPECT_EQ(r.fileImage(), b.fileImage());
    std::filesystem::remove_all(dir);

    // A version 1 unit record: lags and the pair name only.
    std::vector<std::uint8_t> v1 = {102, 0, 0, 0};
    const std::uint64_t one = std::bit_cast<std::uint64_t>(1.0);
    for (int i = 0; i < 8; ++i)
        v1.push_back(std::uint8_t(one >> (8 * i)));
    const float lags[2] = {0.001f, -0.002f};
    // The length is in bytes, not in lags: two floats of 4 bytes make 8.
    v1.insert(v1.end(), {8, 0, 0, 0});
    v1.insert(v1.end(), reinterpret_cast<const std::uint8_t*>(lags), reinterpret_cast<const std::uint8_t*>(lags) + 8);
    // This length includes its own four bytes: 4 + 2 letters = 6. Reading must therefore end
    // exactly at the end of the record.
    v1.insert(v1.end(), {6, 0, 0, 0, 'p', 'q'});
    SpikeTimingUnit u;
    // A spike is put in beforehand to show that reading empties a train which the record does not
    // contain.
    u.train1 = {9};
    std::size_t pos = 0;
    ASSERT_EQ(spikeTimingFile::readUnit(v1, pos, u), 0);
    EXPECT_EQ(pos, v1.size());
    EXPECT_EQ(u.lags, (std::vector<float>{0.001f, -0.002f}));
    EXPECT_EQ(u.pairName, "pq");
    EXPECT_TRUE(u.train1.empty());
    EXPECT_FALSE(u.binnedMode);
}

TEST(SpikeTimingFile, TruncatedAndLyingFilesEndInAnError)
{
    SpikeTimingBrowser b;
    auto s = pair("[1]1-2");
    s->children.append(*pair("c"));
    s->children.append(*pair("d"));
    b.appendSum(std::move(s));
    const std::vector<std::uint8_t> f = b.fileImage();
    // Tries every cut from 8 bytes up to one byte short of the whole image; the image itself must
    // still open at the end.
    for (std::size_t n = 8; n < f.size(); ++n) {
        SpikeTimingBrowser r;
        EXPECT_EQ(r.readFileImage(std::vector<std::uint8_t>(f.begin(), f.begin() + std::ptrdiff_t(n))), kStatusError)
            << n;
    }
    // A lag list length far past the end, a negative child count, a wrong tag.
    for (auto [at, value] : std::vector<std::pair<std::size_t, std::int32_t>>{
             {8 + 16 + 12 + 12, 0x7ffffff0}, {8 + 16 + 12 + 12, -4}, {8, 99}, {8 + 16, 100}}) {
        std::vector<std::uint8_t> g = f;
        std::memcpy(g.data() + at, &value, 4);
        SpikeTimingBrowser r;
        EXPECT_EQ(r.readFileImage(g), kStatusError) << at;
    }
    SpikeTimingBrowser whole;
    EXPECT_EQ(whole.readFileImage(f), 0);
}

TEST(SpikeTimingRegrouping, DropsBetweenAndWithinBrowsers)
{
    SpikeTimingBrowser window, other, correlation;
    window.dropEnabled = other.dropEnabled = true;
    for (const char* n : {"1-2", "1-3"})
        correlation.appendSum(pair(n));

    // Rows of the correlation window are copied in; it keeps its own.
    const auto data = correlation.writeRows({SpikeTimingBrowser::sumRowId(0), SpikeTimingBrowser::sumRowId(1)});
    ASSERT_EQ(data.size(), 16u + 16 + 16);
    EXPECT_FALSE(correlation.acceptDrop(window.writeRows({1}), 0));  // drops refused there
    ASSERT_TRUE(window.acceptDrop(data, 0));
    // The result of an accepted drop is looked at only after the main queue has been drained, so
    // the test holds even if the regrouping is put off until then.
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(names(window), (std::vector<std::string>{"1-2", "1-3"}));
    EXPECT_EQ(correlation.sums.size(), 2u);

    // A pair dropped onto a pair of the same window: one sum of two children.
    ASSERT_TRUE(window.acceptDrop(window.writeRows({SpikeTimingBrowser::sumRowId(1)}), SpikeTimingBrowser::sumRowId(0)));
    kv::dispatch::drainMainQueue();
    ASSERT_EQ(window.sums.size(), 1u);
    SpikeTimingSum& pool = *window.sums[0].sum;
    ASSERT_EQ(pool.children.size(), 2u);
    EXPECT_EQ(pool.children[0].pairName, "1-2");
    EXPECT_EQ(pool.children[1].pairName, "1-3");
    EXPECT_TRUE(pool.lags.empty());

    // Onto its own sum or one of its children: nothing changes.
    EXPECT_FALSE(window.acceptDrop(window.writeRows({SpikeTimingBrowser::childRowId(0, 1)}), SpikeTimingBrowser::sumRowId(0)));
    EXPECT_FALSE(window.acceptDrop(window.writeRows({SpikeTimingBrowser::childRowId(0, 1)}), SpikeTimingBrowser::childRowId(0, 0)));
    // A whole sum dropped onto empty space already stands alone, so this drop is refused too.
    EXPECT_FALSE(window.acceptDrop(window.writeRows({SpikeTimingBrowser::sumRowId(0)}), 0));

    // A child dragged onto empty space: a pair of its own, the sum left with one child a plain pair.
    ASSERT_TRUE(window.acceptDrop(window.writeRows({SpikeTimingBrowser::childRowId(0, 1)}), 0));
    kv::dispatch::drainMainQueue();
    ASSERT_EQ(window.sums.size(), 2u);
    for (const auto& n : window.sums)
        EXPECT_TRUE(n.sum->children.empty());
    EXPECT_EQ(names(window), (std::vector<std::string>{"1-2", "1-3"}));

    // Into a second window of the same program.
    ASSERT_TRUE(other.acceptDrop(window.writeRows({SpikeTimingBrowser::sumRowId(1)}), 0));
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(names(other), (std::vector<std::string>{"1-3"}));
    EXPECT_EQ(window.sums.size(), 2u);
}

TEST(SpikeTimingRegrouping, OutsideDataIsRefused)
{
    SpikeTimingBrowser window;
    window.dropEnabled = true;
    // Held by pointer so that the browser can be destroyed in the middle of the test while its
    // drag data lives on.
    auto source = std::make_unique<SpikeTimingBrowser>();
    source->appendSum(pair("1-2"));
    std::vector<std::uint8_t> data = source->writeRows({SpikeTimingBrowser::sumRowId(0)});
    // Shows that the untouched data does name a living browser, so the refusals below come from
    // the changes made to it.
    ASSERT_NE(SpikeTimingBrowser::sourceOfDrag(data, nullptr), nullptr);

    std::vector<std::uint8_t> foreign = data;  // another running copy has another token
    // XOR with a value other than zero changes the byte whatever the token holds.
    foreign[3] ^= 0x5a;
    EXPECT_FALSE(window.acceptDrop(foreign, 0));
    std::vector<std::uint8_t> cut(data.begin(), data.end() - 4);
    EXPECT_FALSE(window.acceptDrop(cut, 0));
    std::vector<std::uint8_t> lying = data;
    lying[24] = 200;  // more row ids than the data holds
    EXPECT_FALSE(window.acceptDrop(lying, 0));
    std::vector<std::uint8_t> raw(24, 0);  // a bare address and count, as a foreign program would send
    EXPECT_FALSE(window.acceptDrop(raw, 0));
    source.reset();  // the browser is gone: its number names nothing now
    EXPECT_FALSE(window.acceptDrop(data, 0));
    EXPECT_TRUE(window.sums.empty());
}

TEST(SpikeTimingRegrouping, DeletingRows)
{
    SpikeTimingBrowser window;
    // Deleting depends on the same switch as dropping: the browser at the end, which leaves it
    // unset, refuses to delete and keeps its sum.
    window.dropEnabled = true;
    auto s = pair("1-2");
    for (const char* n : {"a", "b", "c"})
        s->children.append(*pair(n));
    window.appendSum(std::move(s));
    window.appendSum(pair("1-3"));
    EXPECT_EQ(SpikeTimingBrowser::deleteQuestion(1), "remove the selected item?");
    EXPECT_EQ(SpikeTimingBrowser::deleteQuestion(2), "remove the selected items?");
    ASSERT_TRUE(window.deleteRows({SpikeTimingBrowser::childRowId(0, 0)}));
    EXPECT_EQ(window.sums[0].sum->children.size(), 2u);
    // Removing the last two children together does not remove their sum: two sums remain, and the
    // first has no children.
    ASSERT_TRUE(window.deleteRows({SpikeTimingBrowser::childRowId(0, 0), SpikeTimingBrowser::childRowId(0, 1)}));
    ASSERT_EQ(window.sums.size(), 2u);
    EXPECT_TRUE(window.sums[0].sum->children.empty());
    EXPECT_TRUE(window.deleteRows({SpikeTimingBrowser::sumRowId(1)}));
    EXPECT_EQ(window.sums.size(), 1u);
    // An empty selection deletes nothing and reports false.
    EXPECT_FALSE(window.deleteRows({}));

    SpikeTimingBrowser correlation;
    correlation.appendSum(pair("1-2"));
    EXPECT_FALSE(correlation.deleteRows({SpikeTimingBrowser::sumRowId(0)}));
    EXPECT_EQ(correlation.sums.size(), 1u);
}
