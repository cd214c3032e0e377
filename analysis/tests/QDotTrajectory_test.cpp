/*
 * Checks the MAT-file writer from single bytes up to whole trajectory files. The first tests
 * compare the writer's buffer with hand-built little-endian words, covering the header, compact
 * and padded elements, texts and a struct whose size is known only once it is closed. A tracker
 * filled with fixed spots is then written to disk and loaded by scipy, an independent reader. The
 * last test makes the write fail in several ways and looks at what remains in the folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "analysis/tracking/qdot/MatFile.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"

namespace {

// from must not exceed the buffer's size, or the range would start past its end.
std::vector<std::uint8_t> tail(const MatFileT& m, std::size_t from)
{
    return std::vector<std::uint8_t>(m.bytes().begin() + long(from), m.bytes().end());
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws)
{
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : ws)
        kv::appendLE32(out, w);
    return out;
}

}  // namespace

TEST(MatFile, HeaderAndTheInt32Example)
{
    MatFileT m;
    ASSERT_EQ(m.writeHeader(), 0);
    ASSERT_EQ(m.bytes().size(), 128u);
    const std::string text = "MATLAB 5.0 MAT-file, Platform: Mac-OSX";
    EXPECT_EQ(std::string(m.bytes().begin(), m.bytes().begin() + long(text.size())), text);
    for (std::size_t i = text.size(); i < 124; ++i)
        ASSERT_EQ(m.bytes()[i], 0x20) << i;
    // Version 0x0100 low byte first, then the characters IM, which tell a reader that the file is
    // little-endian.
    EXPECT_EQ(tail(m, 124), (std::vector<std::uint8_t>{0x00, 0x01, 0x49, 0x4D}));
    // int32 5 with an empty name: the 56-byte matrix
    m.writeInt32(5);
    // Fourteen words make 56 bytes; the size word says 48 because it leaves out the 8-byte tag
    // itself.
    EXPECT_EQ(tail(m, 128), words({14, 48, 6, 8, 12, 0, 5, 8, 1, 1, 1, 0, 5 | 4 << 16, 5}));
    EXPECT_EQ(m.openElements(), 0);
    // With nothing open, closing is refused with a nonzero status.
    EXPECT_EQ(m.endElement(), 256);
}

TEST(MatFile, CompactAndFullDataElements)
{
    struct Case {
        std::vector<std::int32_t> values;
        std::vector<std::uint8_t> bytes;
    };
    // Up to 4 bytes of data share one 8-byte element with the tag: type in the low half of the
    // first word, byte count in the high half. Three values take 12 bytes, so a zero word pads
    // them to a multiple of 8 while the tag still says 12.
    for (const Case& c : {Case{{7}, words({5 | 4 << 16, 7})}, Case{{1, 2}, words({5, 8, 1, 2})},
                          Case{{1, 2, 3}, words({5, 12, 1, 2, 3, 0})}, Case{{}, words({5, 0})}}) {
        MatFileT m;
        m.writeData(MatFileT::miINT32, std::int64_t(c.values.size()), c.values.data());
        EXPECT_EQ(m.bytes(), c.bytes) << c.values.size();
    }
    // names: 1 to 4 characters compact, empty the bare tag, 11 characters 8 + 11 + 5 bytes
    for (auto [name, size] : {std::pair<std::string, std::size_t>{"fit", 8}, {"fond", 8}, {"", 8}, {"coordinates", 24}}) {
        MatFileT m;
        m.writeData(MatFileT::miINT8, std::int64_t(name.size()), reinterpret_cast<const std::int8_t*>(name.data()));
        EXPECT_EQ(m.bytes().size(), size) << name;
    }
    // texts: empty is a 1 x 0 matrix with the bare tag {4, 0}; two bytes compact
    MatFileT e;
    e.writeText("", "");
    EXPECT_EQ(tail(e, e.bytes().size() - 8), words({4, 0}));
    MatFileT two;
    two.writeText("ab", "");
    // Characters are stored as 16 bits, so two of them fill the 4 bytes a compact element can
    // hold.
    EXPECT_EQ(tail(two, two.bytes().size() - 8), words({4 | 4 << 16, 'a' | 'b' << 16}));
    // a 31-character field name fills its 32 bytes, the NUL last
    MatFileT s;
    const std::string longName(31, 'x');
    s.beginStruct({longName}, "", 1, 1);
    EXPECT_EQ(s.openElements(), 1);
    const std::vector<std::uint8_t> names = tail(s, s.bytes().size() - 32);
    EXPECT_EQ(names[30], 'x');
    EXPECT_EQ(names[31], 0);
    s.writeDouble(2.5);
    ASSERT_EQ(s.endElement(), 0);
    // The size word at offset 4 counts everything after the struct's own 8-byte tag, including the
    // double written after beginStruct.
    EXPECT_EQ(kv::loadLE32(s.bytes().data() + 4), s.bytes().size() - 8);  // covers its field
}

namespace {

// Spot k gets x = 10 + k + f, y = 20 - f at frames f = 0 to 2, and only the second spot is
// verified. The Python checks depend on these numbers.
void fill(QDotTrackerT& t)
{
    for (int k = 0; k < 2; ++k) {
        spotT* s = QDotTrackerT::appendSpot(t.spots);
        s->verified = k == 1;
        segmentT* c = QDotTrackerT::appendSegment(s->chunks);
        for (int f = 0; f < 3; ++f)
            c->points.appendCopy(CoordT{float(10 + k + f), float(20 - f), f, 0});
        QDotTrackerT::appendSegment(s->chunks);  // an empty chunk: a 0 x 3 matrix
    }
}

}  // namespace

TEST(QDotTrajectory, ScipyReadsEveryField)
{
    const char* python = "/usr/bin/python3";
    if (std::system("/usr/bin/python3 -c 'import scipy.io' 2>/dev/null") != 0)
        GTEST_SKIP() << "scipy is not installed";
    kdtest::TempFolder temp;
    SeqImageTracker seq;
    // The sizes 24, 16 and 4 are read back as Nx, Ny and Nz.
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 24, 16, 1, 4, 1), 0);
    QDotTrackerT t(&seq);
    t.param.thresholdUsed = 7.5f;
    fill(t);
    const std::string path = temp.path("run.traj");
    ASSERT_EQ(writeTrajectoryFile(t, path), 0);
    const std::string script = temp.path("check.py");
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before Python starts. A failed assert there gives a nonzero exit status. Positions and
    // frames are 1-based in the file: the second spot's x of 11, 12, 13 reads as 12, 13, 14 and
    // frames 0 to 2 as 1 to 3. new_spot holds just the verified spot.
    std::ofstream(script) << R"(
import sys, scipy.io, numpy as np
m = scipy.io.loadmat(sys.argv[1], squeeze_me=True, struct_as_record=False)
assert m['nb_fits'] == 1.0
f = m['fond']; assert f.shape == (3, 4), f.shape
assert (f[:, 2] == [3, 100, 800]).all()
r = m['recadrage']; assert (r.Nx, r.Ny, r.Nz) == (24, 16, 4)
assert m['source'].disque == 'C:\\'
assert abs(m['parametres'].detection.k - 7.5) < 1e-9
assert m['parametres'].physiques.NA > 1.4
fit = m['fit']; assert fit.nb_spots == 2 and fit.methode == 'gauss_kelv' and fit.mode == 'square'
assert list(fit.fit_sz) == [5, 5]
s1 = fit.spot[1]; assert s1.nb_points == 3 and s1.nb_segments == 2
c = s1.segment[0].coordinates; assert c.shape == (3, 3)
assert (c[:, 0] == [12, 13, 14]).all() and (c[:, 2] == [1, 2, 3]).all()
assert s1.segment[1].length == 0 and np.size(s1.segment[1].coordinates) == 0
assert fit.new_spot.nb_spots == 1 and fit.new_spot.spot.nb_points == 3
n = m['nofit']; assert n.nb_spots == 2
print('ok')
)";
    const std::string cmd = std::string(python) + " " + script + " " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A write that fails leaves nothing behind in the folder, and an earlier file
// of the same name as it was: the disk refusing more bytes midway (a file size
// limit below the file's size), and the final rename refused (the name is a folder).
TEST(QDotTrajectory, AFailedWriteLeavesNoFile)
{
    // No sequence is attached, and writing must still succeed below.
    QDotTrackerT t(nullptr);
    fill(t);
    EXPECT_NE(writeTrajectoryFile(t, "/nonexistent-folder/run.traj"), 0);
    kdtest::TempFolder temp;
    const std::string path = temp.path("run.traj");
    ASSERT_EQ(writeTrajectoryFile(t, path), 0);
    const auto whole = std::filesystem::file_size(path);
    // Must stay well above the 200-byte limit set later, or that write would not be cut off
    // midway.
    ASSERT_GT(whole, 300u);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "earlier";
    // Sorted, because directory iteration has no specified order.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(temp.dir()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    {
        struct rlimit before {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct rlimit small = before;
        // Only the soft limit is lowered, so the process may raise it again without privileges.
        small.rlim_cur = 200;
        // Exceeding the limit raises SIGXFSZ, which ends the process by default; when it is
        // ignored, the write call returns an error instead.
        void (*kept)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The status is checked only after the limit and the signal handler are restored, since
        // both apply to the whole test process.
        const int st = writeTrajectoryFile(t, path);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, kept);
        EXPECT_NE(st, 0);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"run.traj"}));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
    const std::string folder = temp.path("taken.traj");
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/inside") << "x";
    EXPECT_NE(writeTrajectoryFile(t, folder), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"run.traj", "taken.traj"}));
}
