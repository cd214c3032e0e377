// The plane mask as a NIfTI-1 volume (the mask editor's export), read back by
// nibabel when it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "image/document/BioImage.h"
#include "image/document/BioImageMask.h"
#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"

extern bool kdNiftiExportInstalled;

namespace fs = std::filesystem;

namespace {

// nibabel's view of a file: shape, zooms, data type and the voxels in raster order.
std::string nibabelView(const std::string& path)
{
    if (std::system("/usr/bin/python3 -c 'import nibabel' 2>/dev/null") != 0)
        return std::string();
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys, nibabel, numpy; im = nibabel.load(sys.argv[1]); "
        "d = numpy.asarray(im.dataobj); print(d.shape, tuple(round(float(z), 7) for z in im.header.get_zooms()), d.dtype, "
        "im.header['sizeof_hdr']); print(''.join(str(int(v)) for v in d.flatten(order='F')))\" '" +
        path + "'";
    return kdtest::commandOutput(cmd);
}

} // namespace

TEST(NiftiMaskExport, TheMaskIsWrittenForEveryZWithItsVoxelSize)
{
    ASSERT_TRUE(kdNiftiExportInstalled);
    const fs::path dir = fs::temp_directory_path() / ("kd-nifti-" + kv::newUUIDString());
    fs::create_directories(dir);
    BioImage image(kPixelU8);
    ASSERT_EQ(image.setupFormat({2, 2}, kPixelU8, 5, 4, 1, 1, 3), 0);  // 5 x 4 binned pixels, 3 planes
    image.scaleBar.pixelSizeUm = 0.5f;
    image.zStepUm = 2.0f;
    BioImage::Mask masks(image);
    ASSERT_EQ(masks.ensure(), 0);
    unsigned char* bits = masks.planeMasks().at(0)->data();
    for (int i : {0, 6, 19})  // (0, 0), (1, 1), (4, 3) masked
        bits[i / 8] |= std::uint8_t(1u << (i % 8));

    struct Row {
        const char* chosen;
        bool everyZ;
        const char* written;
    };
    for (const Row& r : {Row{"cell.nii.gz", true, "cell_mask.nii.gz"}, Row{"out.nii", false, "out_mask.nii.gz"},
                         Row{"b_mask.nii.gz", true, "b_mask.nii.gz"}}) {
        std::vector<std::string> list;
        const std::string chosen = (dir / r.chosen).string();
        ASSERT_EQ(image.exportNiftiFile(&chosen, nullptr, 1, true, &list, false, true, r.everyZ), 0) << r.chosen;
        ASSERT_EQ(list.size(), 1u);
        const std::string written = list.front();
        EXPECT_EQ(written, (dir / r.written).string());
        ASSERT_TRUE(fs::exists(written));
        const std::string view = nibabelView(written);
        if (view.empty())
            continue;  // nibabel is not installed: the file's presence is all there is to see
        const std::string slice = "01111" "10111" "11111" "11110";
        EXPECT_EQ(view, r.everyZ ? "(5, 4, 3) (0.0005, 0.0005, 0.002) uint8 348\n" + slice + slice + slice + "\n"
                                 : "(5, 4) (0.0005, 0.0005) uint8 348\n" + slice + "\n")  // one slice: a 2-D file
            << r.chosen;
    }
    // A name that is no NIfTI name writes nothing; a cleared mask is all ones.
    const std::string tif = (dir / "cell.tif").string(), clear = (dir / "clear.nii.gz").string();
    EXPECT_NE(image.exportNiftiFile(&tif, nullptr, 1, true, nullptr, false, true, true), 0);
    EXPECT_FALSE(fs::exists(dir / "cell_mask.tif"));
    masks.clearAll();
    ASSERT_EQ(image.exportNiftiFile(&clear, nullptr, 1, true, nullptr, false, true, false), 0);
    const std::string view = nibabelView((dir / "clear_mask.nii.gz").string());
    if (!view.empty())
        EXPECT_EQ(view.substr(view.find('\n') + 1), std::string(20, '1') + "\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 4u);  // no temporary file left
    fs::remove_all(dir);
}
