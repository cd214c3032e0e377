// ROI means of stacks from the outside test data: kdprobe --roi against numpy
// (data/roi_means.py), and the sequence's time courses against sums over the
// ROI's own pixel list.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/BioImageTiff.h"
#include "image/sequence/SeqImage.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

// "roi k frame f channel c mean v" lines by (k, f, c).
std::map<std::tuple<int, int, int>, double> roiLines(const std::string& out)
{
    std::map<std::tuple<int, int, int>, double> m;
    std::istringstream s(out);
    std::string line;
    while (std::getline(s, line)) {
        int k, f, c;
        double v;
        if (std::sscanf(line.c_str(), "roi %d frame %d channel %d mean %lf", &k, &f, &c, &v) == 4)
            m[{k, f, c}] = v;
    }
    return m;
}

TEST(RoiMeans, KdprobeRectanglesMatchNumpy)
{
    KD_REQUIRE_TESTDATA(root);
    const std::vector<std::string> rois = {"2,3,10,8", "0,0,32,24", "20,10,12,14"};
    for (const char* file : {"ome-tiff/ome_tczyx_3x2x4_u16.ome.tif", "imagej-tiff/test_loading_image_saved_with_imageJ_stack.tif",
                             "imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif"}) {
        SCOPED_TRACE(file);
        const std::string path = root + "/" + file;
        const kdtest::ChildRun planes = kdtest::runChild({KDPROBE, "--planes", path});
        ASSERT_EQ(planes.exitCode, 0) << planes.out;
        const std::string planesFile = kdtest::testPath("planes.txt");
        ASSERT_TRUE(kdtest::writeFileBytes(planesFile, std::vector<std::uint8_t>(planes.out.begin(), planes.out.end())));
        std::vector<std::string> probe = {KDPROBE}, script = {"/usr/bin/python3",
                                                              std::string(KD_TEST_DATA_DIR) + "/roi_means.py", path,
                                                              planesFile};
        for (const std::string& r : rois) {
            probe.push_back("--roi");
            probe.push_back(r);
            script.push_back(r);
        }
        probe.push_back(path);
        const kdtest::ChildRun ours = kdtest::runChild(probe);
        const kdtest::ChildRun numpy = kdtest::runChild(script);
        ASSERT_EQ(ours.exitCode, 0) << ours.out;
        ASSERT_EQ(numpy.exitCode, 0) << numpy.out;
        const auto a = roiLines(ours.out), b = roiLines(numpy.out);
        ASSERT_FALSE(b.empty());
        ASSERT_EQ(a.size(), b.size());
        for (const auto& [key, v] : b) {
            ASSERT_TRUE(a.count(key)) << std::get<0>(key) << " " << std::get<1>(key);
            EXPECT_NEAR(a.at(key), v, 1e-5 * std::max(1.0, std::abs(v)));
        }
    }
}

TEST(RoiMeans, KdprobeRejectsABadRoi)
{
    for (const char* bad : {"1,2,3", "1,2,3,0", "a,b,c,d", "1,2,3,4,5"}) {
        const kdtest::ChildRun r = kdtest::runChild({KDPROBE, "--roi", bad, "x.tif"});
        EXPECT_EQ(r.exitCode, 2) << bad;
    }
}

TEST(RoiMeans, TimeCoursesEqualSumsOverTheRoisPixelLists)
{
    KD_REQUIRE_TESTDATA(root);
    BioImageTiff tiff;
    ASSERT_EQ(tiff.readFile(root + "/ome-tiff/ome_tczyx_3x2x4_u16.ome.tif"), 0);
    const std::int64_t pages = tiff.pageCount();
    ASSERT_GT(pages, 2);
    SeqImage seq;
    const rectT<int> sub = tiff.subRect(0);
    ASSERT_EQ(seq.setupFormat({1, 1}, std::uint32_t(tiff.pixelType_()), sub.s.x, sub.s.y, 1, pages, 1), 0);
    for (std::int64_t p = 0; p < pages; ++p) {
        ASSERT_EQ(p == 0 ? 0 : tiff.readPage(p, false), 0);
        std::memcpy(seq.frameData(p, 0, 0, 0), tiff.frameData(0, 0, 0, 0), std::size_t(seq.pixelsPerFrame() * 2));
    }
    seq.roiIsOval = 1;
    seq.rois().plist.appendCopy(new Roi(rectT<double>(3, 2, 17, 11)));
    auto* poly = new Roi(rectT<double>(0, 0, 1, 1));
    poly->kind = Roi::kindPolygon;
    Roi::Element& e = *poly->elements.at(0);
    e.points.resize(0, false);
    for (vec2<double> q : {vec2<double>{4.2, 20.5}, vec2<double>{28.7, 3.1}, vec2<double>{30.9, 22.4}})
        e.points.appendCopy(q);
    e.changed = 1;
    seq.rois().plist.appendCopy(poly);
    ASSERT_EQ(seq.updateTimeCoursePlots(), 0);
    ASSERT_EQ(seq.calcRoiTimeCourses(), 0);
    for (int k = 0; k < 2; ++k) {
        const auto list = pixelIndicesInRect(*seq.rois().at(k)->elements.at(0), true, seq.binning, seq.subRect(0),
                                             nullptr);
        ASSERT_GT(list->size(), 20u);
        for (std::int64_t f = 0; f < pages; ++f) {
            const auto* px = static_cast<const std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            double sum = 0;
            for (std::int32_t i : *list)
                sum += px[i];
            EXPECT_EQ(seq.timeCoursePlot(0)->storedValue(k, f, 0), float(sum * (1.0 / double(list->size()))))
                << k << " " << f;
        }
    }
}

} // namespace
