// The workspace's volume read from series of 2-D files, 3-D files, RAW files
// and the frame of a host image, and written back with its projections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "neuron/ns/src/image/nsio.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"

namespace {

// Runs the workspace's reading and writing of volumes against files in a temporary folder and a
// host image held in memory. The fixture constructs a workspace for each test; its helpers write a
// TIFF stack with the workspace's own tables and read a file through the job the progress runner
// executes. Reads fill the volume, a worker derives the projections from it, and writes save
// either. The worker is stopped before its results are compared or the volume is cleared. The last
// error is global, so it is reset around each test.
class NsWorkspaceIo : public kdtest::TempFolderTest {
protected:
    _WorkspaceResource ws{};
    void SetUp() override
    {
        ns_io_install_tiff_adapters();
        ns_io_install_raw_adapters();
        ASSERT_EQ(workspace_construct(&ws, nullptr), NS_NO_ERROR);
        app_set_last_error(0);
    }
    void TearDown() override
    {
        workspace_destruct(&ws);
        // Runs what is still queued for the main thread now, so that it does not run during a
        // later test.
        kv::dispatch::drainMainQueue();
        app_set_last_error(0);
    }
    // A TIFF stack of w x h x l pixels of the type, pixel (x, y, z) = f(x, y, z).
    template <class T, class F>
    std::string tiff(const std::string& name, NsPixelType type, nssize w, nssize h, nssize l, F f)
    {
        NsImage image;
        ns_image_construct(&image);
        ns_image_set_pixel_proc_db(&image, &ws.pixel_proc_db);
        ns_image_set_io_proc_db(&image, &ws.io_proc_db);
        // An alignment of 1 leaves no padding between rows, which lets the loop below fill a slice
        // as one run of w * h pixels with y = i / w. T has to be the type the pixels are stored
        // in.
        EXPECT_EQ(ns_image_create(&image, type, w, h, l, 1), NS_NO_ERROR);
        for (nssize z = 0; z < l; ++z)
            for (nssize i = 0; i < w * h; ++i)
                static_cast<T*>(ns_image_slice(&image, z))[i] = T(f(i % w, i / w, z));
        const std::string p = path(name);
        // EXPECT rather than ASSERT, as a function that returns a string cannot hold an ASSERT.
        EXPECT_EQ(ns_image_write_tiff(&image, nullptr, p.c_str(), NS_PIXEL_UNSUPPORTED, nullptr), NS_NO_ERROR);
        ns_image_destruct(&image);
        return p;
    }
    nsint read3d(const std::string& file)
    {
        std::snprintf(ws.file_name, sizeof ws.file_name, "%s", file.c_str());
        // The request is a local; the runner hands back the job's status, so the job is over when
        // this returns.
        WorkspaceReadRequest r{};
        r.is_3d = 1;
        r.workspace = &ws;
        return gui_progress_run(nullptr, nullptr, workspace_read_job, &r, nullptr, nullptr);
    }
};

TEST_F(NsWorkspaceIo, SeriesOfTwoDimensionalFilesAndTheirMismatches)
{
    NsImageDir dir;
    ns_image_dir_construct(&dir);
    // Pixel x of file i is x % 7 + i, so the files differ from each other: pixel 3 of slice 9 must
    // be 3 + 9 = 12.
    for (int i = 0; i < 10; ++i) {
        const std::string f =
            tiff<nsuint8>("s" + std::to_string(i) + ".tif", NS_PIXEL_LUM_U8, 512, 512, 1, [i](nssize x, nssize, nssize) { return x % 7 + i; });
        ASSERT_EQ(ns_image_dir_add(&dir, f.c_str(), i, 0), NS_NO_ERROR);
    }
    ASSERT_EQ(workspace_read_2d_sequence(&ws, &ws.volume, &dir, nullptr, 0, 0), 0);
    EXPECT_EQ(ns_image_pixel_type(&ws.volume), NS_PIXEL_LUM_U8);
    EXPECT_EQ(ns_image_length(&ws.volume), 10u);
    EXPECT_EQ(static_cast<const nsuint8*>(ns_image_slice(&ws.volume, 9))[3], 12);

    const std::string narrow =
        tiff<nsuint8>("s10.tif", NS_PIXEL_LUM_U8, 256, 512, 1, [](nssize, nssize, nssize) { return 1; });
    ASSERT_EQ(ns_image_dir_add(&dir, narrow.c_str(), 10, 0), NS_NO_ERROR);
    // One file of another width fails the whole read: the code is returned and also kept as the
    // last error, and the volume read before is gone.
    EXPECT_EQ(workspace_read_2d_sequence(&ws, &ws.volume, &dir, nullptr, 0, 0), 12);
    EXPECT_EQ(app_last_error(), 12);
    EXPECT_EQ(ns_image_pixels(&ws.volume), nullptr);
    ns_image_dir_destruct(&dir);

    // A file of two slices in a series of 2-D files.
    NsImageDir two;
    ns_image_dir_construct(&two);
    const std::string stack = tiff<nsuint8>("st.tif", NS_PIXEL_LUM_U8, 4, 4, 2, [](nssize, nssize, nssize) { return 1; });
    ASSERT_EQ(ns_image_dir_add(&two, stack.c_str(), 0, 0), NS_NO_ERROR);
    EXPECT_EQ(workspace_read_2d_sequence(&ws, &ws.volume, &two, nullptr, 0, 0), 5);
    ns_image_dir_destruct(&two);
}

TEST_F(NsWorkspaceIo, SixteenBitStacksThatFitTwelveBitsAreMarkedTwelveBit)
{
    struct Case {
        // 4095 is the largest value of 12 bits and 4096 the first beyond it. Only the voxel at the
        // origin carries it, so a single voxel decides the type.
        nsuint16 brightest;
        NsPixelType type;
    } const cases[] = {{4095, NS_PIXEL_LUM_U12}, {4096, NS_PIXEL_LUM_U16}};
    for (const Case& c : cases) {
        ws.max_intensity = 0;
        const std::string f = tiff<nsuint16>("v.tif", NS_PIXEL_LUM_U16, 6, 5, 3,
                                             [&](nssize x, nssize y, nssize z) { return x + y + z == 0 ? c.brightest : 7; });
        ASSERT_EQ(read3d(f), 0);
        EXPECT_EQ(ns_image_pixel_type(&ws.volume), c.type) << c.brightest;
        EXPECT_EQ(ns_image_length(&ws.volume), 3u);
        EXPECT_EQ(ws.roi.c2.x, 5);
        EXPECT_EQ(ws.applied_roi.c2.z, 2);
        // The projections are worked out from the volume on a worker, so it is stopped before the
        // pixels go.
        workspace_stop_projections(&ws);
        ns_image_clear(&ws.volume);
    }
}

// A host image of two slices in memory.
class FakeHost : public NsHostImage {
public:
    int depth = 16;
    std::vector<nsuint16> slices[2] = {{1, 2, 3, 4, 5, 6}, {10, 20, 30, 40, 50, 4096}};
    // The slice, the flag and the count start at values the reader has to change, so a setting
    // that is not restored shows up.
    nsint64 z = 1;
    bool flag = true;
    nsint32 count = 3;
    // Turns false at the first read made with combining on, a count other than 1 or another
    // current slice, and then stays false.
    bool combiningOffDuringRead = true;
    nssize width() override { return 3; }
    nssize height() override { return 2; }
    nssize zCount() override { return 2; }
    int fileDepth() override { return depth; }
    int bytesPerPixel() override { return depth == 32 ? 4 : 2; }
    nsint64 currentZ() override { return z; }
    void setCurrentZ(nsint64 v) override { z = v; }
    void frameCombining(bool& f, nsint32& c) override { f = flag, c = count; }
    void setFrameCombining(bool f, nsint32 c) override { flag = f, count = c; }
    const void* slicePixels(nsint64, nsint64, nsint64 at) override
    {
        combiningOffDuringRead = combiningOffDuringRead && !flag && count == 1 && z == at;
        return slices[at].data();
    }
    double maxOfFrame(nsint64, nsint64) override { return 4096; }
};

TEST_F(NsWorkspaceIo, HostFramesAreCopiedSliceBySliceAndFloatImagesRefused)
{
    FakeHost host;
    ASSERT_EQ(workspace_read_2d_sequence(&ws, &ws.volume, nullptr, &host, 0, 1), 0);
    EXPECT_EQ(ns_image_pixel_type(&ws.volume), NS_PIXEL_LUM_U16);
    EXPECT_EQ(ns_image_length(&ws.volume), 2u);
    EXPECT_EQ(static_cast<const nsuint16*>(ns_image_slice(&ws.volume, 1))[5], 4096);
    EXPECT_EQ(static_cast<const nsuint16*>(ns_image_slice(&ws.volume, 0))[0], 1);
    EXPECT_TRUE(host.combiningOffDuringRead);
    // The image's own settings come back as they were.
    EXPECT_TRUE(host.flag);
    EXPECT_EQ(host.count, 3);
    EXPECT_EQ(host.z, 1);

    FakeHost floats;
    floats.depth = 32;
    EXPECT_EQ(workspace_read_2d_sequence(&ws, &ws.volume, nullptr, &floats, 0, 0), 9);
    EXPECT_EQ(app_last_error(), 9);
}

// A host frame of full-size planes: the volume holds each plane as the host
// gave it, and the projections worker ends on the maxima over all planes.
TEST_F(NsWorkspaceIo, LargeHostFramesAreCopiedWholeAndProjected)
{
    class PlaneHost : public FakeHost {
    public:
        // Declared before the pixels because members are initialised in this order and the
        // buffer's size is W * H * L.
        const nssize W = 1024, H = 1024, L = 9;
        std::vector<nsuint16> pixels = nstest::randomWords(W * H * L, 5);
        nssize width() override { return W; }
        nssize height() override { return H; }
        nssize zCount() override { return L; }
        const void* slicePixels(nsint64, nsint64, nsint64 at) override { return pixels.data() + at * W * H; }
        double maxOfFrame(nsint64, nsint64) override { return 65535; }
    } host;
    ASSERT_EQ(workspace_read_2d_sequence(&ws, &ws.volume, nullptr, &host, 0, 0), 0);
    ASSERT_EQ(ns_image_length(&ws.volume), host.L);
    const nssize plane = host.W * host.H;
    for (nssize z = 0; z < host.L; ++z)
        EXPECT_EQ(std::memcmp(ns_image_slice(&ws.volume, z), host.pixels.data() + z * plane, plane * 2), 0) << z;

    // The region is set by hand to the whole volume, its far corner being the last index on each
    // axis: 1023, 1023 and 8. It is in place before the worker starts, so that the projections
    // cover all nine planes.
    ns_cubei_zero(&ws.roi);
    ws.roi.c2.x = nsint16(host.W - 1), ws.roi.c2.y = nsint16(host.H - 1), ws.roi.c2.z = nsint16(host.L - 1);
    ws.applied_roi = ws.roi;
    ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
    workspace_start_projections(&ws);
    // The comparison needs the maxima over all planes, so the test waits for the worker to end by
    // itself before it calls stop.
    while (workspace_projections_running())
        std::this_thread::yield();
    workspace_stop_projections(&ws);
    std::vector<nsuint16> xy(plane, 0);
    for (nssize z = 0; z < host.L; ++z)
        for (nssize i = 0; i < plane; ++i)
            xy[i] = std::max(xy[i], host.pixels[z * plane + i]);
    ASSERT_EQ(ns_image_size(&ws.deep_proj_xy), plane * 2);
    EXPECT_EQ(std::memcmp(ns_image_pixels(&ws.deep_proj_xy), xy.data(), plane * 2), 0);
    // The image for display keeps the high byte of each maximum: 4660 (0x1234) becomes 18.
    const auto* shown = static_cast<const nsuint8*>(ns_image_pixels(&ws.proj_xy));
    nssize wrong = 0;
    for (nssize i = 0; i < plane; ++i)
        wrong += shown[i] != nsuint8(xy[i] >> 8);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(NsWorkspaceIo, RawVolumesAreReadWithTheirSizeChecked)
{
    AppRawSettings& raw = app_raw_settings();
    // The settings are global and held here by reference, so the assignment below changes what the
    // reader sees; this copy serves to put the former ones back.
    const AppRawSettings kept = raw;
    raw = {4, 3, 2, 7};
    std::vector<nsuint16> pixels(4 * 3 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = nsuint16(100 + i);
    const std::string whole = path("v.raw"), cut = path("cut.raw");
    // 4 * 3 * 2 pixels of two bytes make 48 bytes; the second file is one byte short and must be
    // refused, with the volume left empty. Each stream is a temporary, so its file is closed
    // before the read.
    std::ofstream(whole, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), 48);
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), 47);
    EXPECT_EQ(read3d(cut), 7);
    EXPECT_EQ(ns_image_pixels(&ws.volume), nullptr);
    EXPECT_EQ(read3d(path("missing.raw")), 2);
    ASSERT_EQ(read3d(whole), 0);
    EXPECT_EQ(ns_image_length(&ws.volume), 2u);
    // Pixel 11 of slice 1 is number 12 + 11 = 23 of the file, with the value 100 + 23 = 123.
    EXPECT_EQ(static_cast<const nsuint16*>(ns_image_slice(&ws.volume, 1))[11], 123);
    EXPECT_EQ(ns_image_pixel_type(&ws.volume), NS_PIXEL_LUM_U12); // brightest 123
    raw = kept;
}

TEST_F(NsWorkspaceIo, VolumesAndProjectionsAreWrittenAsAsked)
{
    const std::string f = tiff<nsuint16>("v.tif", NS_PIXEL_LUM_U16, 6, 5, 3, [](nssize x, nssize, nssize z) { return 100 * z + x; });
    ASSERT_EQ(read3d(f), 0);
    ASSERT_EQ(ns_image_pixel_type(&ws.volume), NS_PIXEL_LUM_U12);
    const std::string prefix = path("out");
    // 12 bits written as 8: the file reads back 8-bit; as 12, unchanged.
    EXPECT_EQ(workspace_write_volume(&ws, nullptr, prefix.c_str(), ".tif", 0, 0, 8), 0);
    GuiImageFile r;
    gui_image_file_init(&r);
    ASSERT_EQ(gui_read_image_file_alloc(&r, (prefix + ".tif").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(r.bits, 8);
    EXPECT_EQ(r.length, 3u);
    gui_image_file_free(&r);
    EXPECT_EQ(workspace_write_volume(&ws, nullptr, prefix.c_str(), ".tif", 0, 0, 12), 0);
    nsuint64 max = 0;
    ASSERT_EQ(gui_read_image_file_alloc(&r, (prefix + ".tif").c_str(), nullptr, &max), 0);
    EXPECT_NE(r.bits, 8);
    // Index 65 is x 5 in the first row of slice 2: 2 * 100 + 5 = 205, unscaled.
    EXPECT_EQ(static_cast<const nsuint16*>(r.pixels)[6 * 5 * 2 + 5], 205);
    gui_image_file_free(&r);

    // One file per slice, numbered with one digit more than the count has.
    EXPECT_EQ(workspace_write_volume(&ws, nullptr, (prefix + "_s").c_str(), ".raw", 1, 1, 16), 0);
    for (const char* name : {"out_s01.raw", "out_s02.raw", "out_s03.raw"})
        EXPECT_EQ(std::filesystem::file_size(path(name)), 6u * 5 * 2) << name;
    // This ending gives status 0 and no file.
    EXPECT_EQ(workspace_write_volume(&ws, nullptr, prefix.c_str(), ".jpg", 0, 0, 8), 0);
    EXPECT_FALSE(std::filesystem::exists(prefix + ".jpg"));

    ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
    workspace_start_projections(&ws);
    while (workspace_projections_running())
        std::this_thread::yield();
    workspace_stop_projections(&ws);
    // As TIFF with a last argument of 1, XY goes to the plain name and no ZY file appears. RAW
    // with the same argument writes all three under suffixes, at one byte a pixel: 30, 15 and 18
    // bytes.
    EXPECT_EQ(workspace_write_projections(&ws, (prefix + "_p").c_str(), ".tif", 1), 0);
    EXPECT_TRUE(std::filesystem::exists(path("out_p.tif")));
    EXPECT_FALSE(std::filesystem::exists(path("out_p_zy.tif")));
    EXPECT_EQ(workspace_write_projections(&ws, (prefix + "_q").c_str(), ".raw", 1), 0);
    EXPECT_EQ(std::filesystem::file_size(path("out_q_xy.raw")), 6u * 5);
    EXPECT_EQ(std::filesystem::file_size(path("out_q_zy.raw")), 3u * 5);
    EXPECT_EQ(std::filesystem::file_size(path("out_q_xz.raw")), 6u * 3);
}

// A volume or projection that cannot be written gives the library's error,
// and what stood at the chosen name stays as it was.
TEST_F(NsWorkspaceIo, WritesThatFailSayWhyAndKeepTheEarlierFile)
{
    const std::string f = tiff<nsuint16>("v.tif", NS_PIXEL_LUM_U16, 6, 5, 3, [](nssize x, nssize, nssize z) { return 100 * z + x; });
    ASSERT_EQ(read3d(f), 0);
    ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
    workspace_start_projections(&ws);
    while (workspace_projections_running())
        std::this_thread::yield();
    workspace_stop_projections(&ws);
    struct Write {
        const char* what;
        // Tells where the write will land, so that the obstacle can be put there. The series is
        // asked for without the extra digit, so its first slice is out1.tif and not out01.tif.
        const char* written; // the file the prefix gives
        std::function<nsint(const std::string& prefix)> run;
    } const writes[] = {
        {"volume as TIFF", "out.tif",
         [&](const std::string& p) { return workspace_write_volume(&ws, nullptr, p.c_str(), ".tif", 0, 0, 16); }},
        {"volume as RAW at 8 bits", "out.raw",
         [&](const std::string& p) { return workspace_write_volume(&ws, nullptr, p.c_str(), ".raw", 0, 0, 8); }},
        {"series of slices", "out1.tif",
         [&](const std::string& p) { return workspace_write_volume(&ws, nullptr, p.c_str(), ".tif", 0, 1, 16); }},
        {"XY projection", "out.tif",
         [&](const std::string& p) { return workspace_write_projections(&ws, p.c_str(), ".tif", 1); }},
        {"three projections", "out_xy.raw",
         [&](const std::string& p) { return workspace_write_projections(&ws, p.c_str(), ".raw", 0); }},
    };
    for (const Write& w : writes) {
        kdtest::TempFolder targets;
        for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(targets.dir(), w.written)) {
            SCOPED_TRACE(std::string(w.what) + ": " + t.what);
            const auto before = kdtest::folderContents(targets.dir());
            // Cuts the path after its last "out", which gives back the prefix the writer extends:
            // a path ending in out_xy.raw becomes one ending in out. Searching from the end skips
            // an "out" in the folder's name.
            const std::string prefix = t.path.substr(0, t.path.rfind("out") + 3);
            nsint status;
            {
                // The limit ends with this block, so reading the folder and reporting a failure
                // are not subject to it.
                std::optional<kdtest::FileSizeLimit> full;
                if (t.diskFull)
                    full.emplace(16);
                status = w.run(prefix);
            }
            EXPECT_TRUE(ns_is_error(nserror(status)));
            EXPECT_EQ(kdtest::folderContents(targets.dir()), before);
        }
    }
    // A series whose names cannot be built writes nothing and says so.
    const std::string tooLong = path(std::string(1020, 'a'));
    EXPECT_EQ(ns_error_code(nserror(workspace_write_volume(&ws, nullptr, tooLong.c_str(), ".tif", 0, 1, 16))),
              NS_ERROR_NAMETOOLONG);
}

} // namespace
