// The NIfTI export: header bytes, the binning and turning kernels, the two
// frame drivers, the files and names of an export, and what nibabel and the
// NIfTI tools make of the files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include "formats/imageExportCommands.h"
#include "formats/nifti/MappedScratchData.h"
#include "formats/nifti/NiftiExport.h"
#include "formats/nifti/NiftiExportJob.h"
#include "formats/nifti/NiftiHeader.h"
#include "formats/nifti/niftiKernels.h"
#include "foundation/messageT.h"
#include "image/document/BioImageMask.h"
#include "image/document/ImageCommands.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/panels.h"
#include "platform/tempFolder.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

// Builds small images whose pixel values follow from a formula, exports them, and checks the
// results against that formula or against bytes spelled out by hand. In the file tests makeStack
// fills a BioImage, ownPlanes hands its planes to the export, exportWith writes into a temporary
// folder, and readNifti decodes the result. The driver tests stop one layer lower, collecting a
// NiftiExportJob's voxels in memory through driverBytes, and the kernel tests call the templates
// on plain arrays. Panel host, alert host and file system query are process-wide, so tests that
// need them put in their own before acting. Checks with outside programs run when those are
// installed.
extern bool kdNiftiExportInstalled;

namespace {

// A pixel value that tells frame, channel, plane and position apart.
double sourceValue(int type, std::int64_t f, int c, std::int64_t z, std::int64_t x, std::int64_t y)
{
    // The weights are added, then cut to the pixel type below. For x = 1, y = 2 and the rest 0 the
    // sum is 7 + 262 = 269, which a U8 pixel keeps as 13 and a 12-bit pixel as 269. In 8 bits
    // different positions can therefore share a value.
    const std::int64_t v = x * 7 + y * 131 + z * 1009 + c * 17 + f * 29;
    switch (type) {
    case kPixelU8: return double(v & 0xFF);
    case kPixelS8: return double(std::int8_t(v & 0xFF));
    case kPixelS16: return double(std::int16_t(v & 0xFFFF));
    // Scaled and shifted so that both signs and large magnitudes occur: 269 becomes 269 * 100003 -
    // 50000000 = -23099193.
    case kPixelS32: return double(v * 100003 - 50000000);
    // Quarter steps are exact in single precision at these sizes, so a float pixel can be compared
    // for equality: 269 gives -32.75.
    case kPixelFloat: return double(v) * 0.25 - 100.0;
    case kPixel12Bit: return double(v & 0xFFF);
    default: return double(v & 0xFFFF);
    }
}

// The casts lose nothing for values from sourceValue, which has already reduced them to the type's
// range. The default branch covers both U16 and 12-bit pixels, which are stored in 16 bits.
void storeValue(int type, void* p, std::int64_t i, double v)
{
    switch (type) {
    case kPixelU8: static_cast<std::uint8_t*>(p)[i] = std::uint8_t(v); break;
    case kPixelS8: static_cast<std::int8_t*>(p)[i] = std::int8_t(v); break;
    case kPixelS16: static_cast<std::int16_t*>(p)[i] = std::int16_t(v); break;
    case kPixelS32: static_cast<std::int32_t*>(p)[i] = std::int32_t(v); break;
    case kPixelFloat: static_cast<float*>(p)[i] = float(v); break;
    default: static_cast<std::uint16_t*>(p)[i] = std::uint16_t(v); break;
    }
}

// Returns null when setupFormat refuses the format, so callers assert the pointer before using it.
// Pixels lie row after row without padding, at index y * W + x.
std::unique_ptr<BioImage> makeStack(int type, int W, int H, int channels, std::int64_t frames, int planes)
{
    auto im = std::make_unique<BioImage>(type);
    if (im->setupFormat({1, 1}, std::uint32_t(type), W, H, channels, frames, planes) != 0)
        return nullptr;
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            for (int z = 0; z < planes; ++z) {
                void* p = im->frameData(f, c, 0, z);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        storeValue(type, p, std::int64_t(y) * W + x, sourceValue(type, f, c, z, x, y));
            }
    return im;
}

// A file's bytes, inflated when it is gzip-compressed.
std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    // The decision rests on the two leading gzip bytes and not on the file's name, so a wrongly
    // named or wrongly compressed file still shows what it really holds.
    std::vector<std::uint8_t> raw = kdtest::readFileBytes(path);
    if (raw.size() < 2 || raw[0] != 0x1F || raw[1] != 0x8B)
        return raw;
    std::vector<std::uint8_t> out;
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz)
        return {};
    std::uint8_t buf[65536];
    int n;
    // gzread returns 0 at the end and a negative number on an error; both end the loop, and what
    // was inflated so far is returned. A damaged file then fails the size or content checks of the
    // caller.
    while ((n = gzread(gz, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    gzclose(gz);
    return out;
}

// These four readers take little-endian fields at a byte offset and do no bounds check; the caller
// must have made sure that the buffer reaches past the field.
std::int16_t i16(const std::vector<std::uint8_t>& b, std::size_t at) { return std::int16_t(kv::loadLE16(&b[at])); }
std::int64_t i64(const std::vector<std::uint8_t>& b, std::size_t at) { return std::int64_t(kv::loadLE64(&b[at])); }
float f32(const std::vector<std::uint8_t>& b, std::size_t at) { return std::bit_cast<float>(kv::loadLE32(&b[at])); }
double f64(const std::vector<std::uint8_t>& b, std::size_t at) { return std::bit_cast<double>(kv::loadLE64(&b[at])); }

// The fields of either generation, read from a written file.
struct Read {
    // True when the leading size field is 540, the NIfTI-2 header size; any other value is read as
    // NIfTI-1.
    bool two = false;
    std::int64_t dim[8] = {};
    int datatype = 0, bitpix = 0, units = 0;
    double pixdim[8] = {};
    double voxOffset = 0, calMax = 0, calMin = 0, sliceDuration = 0;
    // Everything from the voxel offset to the end of the file, so surplus bytes show up as a wrong
    // size.
    std::vector<std::uint8_t> voxels;
};

// Brings both header layouts into one struct so that tests can check them with the same lines. A
// file shorter than 352 bytes, the NIfTI-1 header plus its extension field, gives a Read with all
// fields zero and no voxels, which fails a caller's expectations without reading out of bounds.
Read readNifti(const std::string& path)
{
    Read r;
    const std::vector<std::uint8_t> b = fileBytes(path);
    if (b.size() < 352)
        return r;
    r.two = kv::loadLE32(&b[0]) == 540;
    if (!r.two) {
        // NIfTI-1 holds 16-bit dimensions from byte 40 and single-precision voxel sizes from byte
        // 76; NIfTI-2 below holds 64-bit integers from byte 16 and doubles from byte 104.
        for (int i = 0; i < 8; ++i)
            r.dim[i] = i16(b, 40 + 2 * i), r.pixdim[i] = f32(b, 76 + 4 * i);
        r.datatype = i16(b, 70), r.bitpix = i16(b, 72), r.units = b[123];
        r.voxOffset = f32(b, 108), r.calMax = f32(b, 124), r.calMin = f32(b, 128), r.sliceDuration = f32(b, 132);
    } else if (b.size() >= 544) {
        for (int i = 0; i < 8; ++i)
            r.dim[i] = i64(b, 16 + 8 * i), r.pixdim[i] = f64(b, 104 + 8 * i);
        r.datatype = i16(b, 12), r.bitpix = i16(b, 14), r.units = int(kv::loadLE32(&b[500]));
        r.voxOffset = double(i64(b, 168)), r.calMax = f64(b, 192), r.calMin = f64(b, 200);
        r.sliceDuration = f64(b, 208);
    }
    // The offset is taken from the file, so a header that points past the end leaves the voxels
    // empty.
    const std::size_t off = std::size_t(r.voxOffset);
    if (off <= b.size())
        r.voxels.assign(b.begin() + std::ptrdiff_t(off), b.end());
    return r;
}

// Copies the bytes out, because a byte vector promises no typed object at that place. The index
// counts voxels of type T and is not checked, so callers assert the size of the voxels first.
template <class T>
T voxel(const Read& r, std::int64_t i)
{
    T v;
    std::memcpy(&v, r.voxels.data() + i * std::int64_t(sizeof(T)), sizeof(T));
    return v;
}

// A set makes the comparison independent of the order in which the directory lists its entries,
// and an unexpected leftover file breaks equality just as a missing one does.
std::set<std::string> filesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The lambda holds a reference to the image, so the image must outlive the provider and any job
// built with it.
BioImage::PlaneProvider ownPlanes(BioImage& im)
{
    return [&im](std::int64_t f, int c, std::int64_t z) -> const void* { return im.frameData(f, c, 0, z); };
}

// Defaults describe the plainest export: no binning, NIfTI-1, channels apart, no mirror and no
// turn. The planes come straight from the image's own memory, and the status is passed back
// unchanged.
int exportWith(BioImage& im, const std::string& target, std::int32_t bin = 1, bool one = true, bool merge = false,
               std::uint32_t inversion = 0, std::uint32_t rotation = 0, std::vector<std::string>* written = nullptr,
               std::uint8_t* abortFlag = nullptr)
{
    return BioImage::exportNifti(im, ownPlanes(im), &target, abortFlag, bin, one, written, merge, false, false,
                                 inversion, rotation);
}

bool haveTool(const std::string& path) { return fs::exists(path); }

} // namespace

// ---- headers

TEST(NiftiExport, HeadersCarryTheirSizeMagicOffsetAndGeometry)
{
    kdtest::TempFolder temp;
    auto im = makeStack(kPixelU16, 6, 4, 1, 1, 1);
    ASSERT_TRUE(im);
    ASSERT_EQ(exportWith(*im, temp.path("one.nii")), 0);
    ASSERT_EQ(exportWith(*im, temp.path("two.nii"), 1, false), 0);
    const std::vector<std::uint8_t> one = kdtest::readFileBytes(temp.path("one.nii"));
    const std::vector<std::uint8_t> two = kdtest::readFileBytes(temp.path("two.nii"));
    // 24 pixels of 2 bytes follow the header and its 4-byte extension field: 348 + 4 + 48 = 400
    // bytes for NIfTI-1 and 540 + 4 + 48 = 592 for NIfTI-2.
    ASSERT_EQ(one.size(), 352u + 6 * 4 * 2);
    ASSERT_EQ(two.size(), 544u + 6 * 4 * 2);
    EXPECT_EQ(kv::loadLE32(&one[0]), 348u);
    EXPECT_EQ(std::memcmp(&one[344], "n+1\0\0\0\0\0", 8), 0);  // magic, then the empty extension field
    EXPECT_EQ(kv::loadLE32(&two[0]), 540u);
    // The text n+2 and a zero, then four bytes that include a carriage return and line feeds, so a
    // transfer that rewrites line ends would damage them visibly.
    const std::uint8_t magic2[8] = {0x6E, 0x2B, 0x32, 0x00, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(std::memcmp(&two[4], magic2, 8), 0);
    EXPECT_EQ(kv::loadLE32(&two[540]), 0u);
    for (const char* name : {"one.nii", "two.nii"}) {
        SCOPED_TRACE(name);
        const Read r = readNifti(temp.path(name));
        EXPECT_EQ(r.voxOffset, r.two ? 544.0 : 352.0);
        // The dimension count stops at the last axis in use: 2 for a lone plane, although the
        // sizes of the third and fourth axes are still written as 1.
        EXPECT_EQ(r.dim[0], 2);
        EXPECT_EQ(r.dim[1], 6);
        EXPECT_EQ(r.dim[2], 4);
        EXPECT_EQ(r.dim[3], 1);
        EXPECT_EQ(r.dim[4], 1);
        EXPECT_FLOAT_EQ(float(r.pixdim[3]), 0.001f);  // one plane counts as 1 µm
        EXPECT_FLOAT_EQ(float(r.pixdim[1]), 0.001f);  // no calibration counts as 1 µm
        // 512 is the NIfTI code for unsigned 16-bit voxels, and the 2 in the units field means
        // millimetres with no time unit given.
        EXPECT_EQ(r.datatype, 512);
        EXPECT_EQ(r.bitpix, 16);
        EXPECT_EQ(r.units, 2);
        EXPECT_EQ(r.pixdim[0], 1.0);
        // The voxels are the pixels as stored.
        ASSERT_EQ(r.voxels.size(), 48u);
        EXPECT_EQ(std::memcmp(r.voxels.data(), im->frameData(0, 0, 0, 0), 48), 0);
    }
}

// Runs each case in both header generations and compressed, so a field that is right in one layout
// and misplaced in the other is caught.
TEST(NiftiExport, DimensionsVoxelSizesTimeAndTypesFollowTheImage)
{
    kdtest::TempFolder temp;
    struct Case {
        const char* name;
        // The bin is the block edge in pixels. In the binned case 17 x 9 pixels with blocks of 4
        // leave 4 x 2 voxels, the odd column and row being dropped, and a 0.5 µm pixel grows to 4
        // * 0.5 = 2 µm, written as 0.002 mm.
        int type, W, H, frames, planes, bin;
        // Both in µm. A 0 stands for a missing calibration and must come out as 1 µm, 0.001 mm;
        // the video case has two planes and a zero step to show this for z as well.
        float pixel, zStep;
        int source;  // acquisition source: 9 has a 33.3333333 ms time unit
        // The axis count, then x, y, z and frames. The count is 4 with several frames, even if
        // there is one plane, 3 with several planes in a single frame, and 2 otherwise.
        std::int64_t dim[5];
        // Entry 0 is 1, entries 1 to 3 are millimetres and entry 4 is the frame time in seconds,
        // which is filled in even for a single frame.
        float pixdim[5];
        int datatype, bitpix;
    } cases[] = {
        {"series", kPixelU8, 8, 4, 5, 1, 1, 0, 0, 0, {4, 8, 4, 1, 5}, {1, 0.001f, 0.001f, 0.001f, 0.001f}, 2, 8},
        {"stacks", kPixelS16, 8, 4, 5, 10, 1, 1, 2, 0, {4, 8, 4, 10, 5}, {1, 0.001f, 0.001f, 0.002f, 0.001f}, 4, 16},
        {"binned", kPixel12Bit, 17, 9, 1, 3, 4, 0.5f, 2, 0, {3, 4, 2, 3, 1}, {1, 0.002f, 0.002f, 0.002f, 0.001f}, 512, 16},
        {"video", kPixelFloat, 4, 4, 1, 2, 1, 1, 0, 9, {3, 4, 4, 2, 1}, {1, 0.001f, 0.001f, 0.001f, 0.033333333f}, 16, 32},
        {"signed", kPixelS8, 4, 2, 1, 1, 1, 1, 1, 0, {2, 4, 2, 1, 1}, {1, 0.001f, 0.001f, 0.001f, 0.001f}, 256, 8},
        {"int", kPixelS32, 4, 2, 2, 1, 1, 1, 1, 0, {4, 4, 2, 1, 2}, {1, 0.001f, 0.001f, 0.001f, 0.001f}, 8, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto im = makeStack(c.type, c.W, c.H, 1, c.frames, c.planes);
        ASSERT_TRUE(im);
        im->scaleBar.pixelSizeUm = c.pixel;
        im->zStepUm = c.zStep;
        im->sourceType = c.source;
        im->lineScanLines = 1;  // a frame lasts one time unit
        // The display range is what the export must carry over as the calibrated minimum and
        // maximum, checked further down.
        im->displayRange->dispMin = 3;
        im->displayRange->dispMax = 250;
        for (bool one : {true, false}) {
            const std::string path = temp.path(std::string(c.name) + (one ? "1" : "2") + ".nii.gz");
            ASSERT_EQ(exportWith(*im, path, c.bin, one), 0);
            const Read r = readNifti(path);
            // Stops here on the wrong generation, since all the fields after it would have been
            // read with the wrong layout.
            ASSERT_EQ(r.two, !one);
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(r.dim[i], c.dim[i]) << i;
                EXPECT_FLOAT_EQ(float(r.pixdim[i]), c.pixdim[i]) << i;
            }
            EXPECT_EQ(r.dim[5], 1);
            EXPECT_EQ(r.datatype, c.datatype);
            EXPECT_EQ(r.bitpix, c.bitpix);
            EXPECT_FLOAT_EQ(float(r.sliceDuration), c.pixdim[4]);
            EXPECT_EQ(r.calMin, 3.0);
            EXPECT_EQ(r.calMax, 250.0);
            // The voxel data must match the header exactly. The stacks case, for example, needs 8
            // * 4 * 10 * 5 voxels of 2 bytes, 3200 in all.
            EXPECT_EQ(std::int64_t(r.voxels.size()),
                      c.dim[1] * c.dim[2] * c.dim[3] * c.dim[4] * (c.bitpix / 8));
        }
    }
}

// Header and voxels are both inside the compressed stream, so after inflating, the two files must
// agree from the first byte to the last.
TEST(NiftiExport, ACompressedFileInflatesToThePlainFile)
{
    kdtest::TempFolder temp;
    auto im = makeStack(kPixelU16, 33, 21, 1, 3, 4);
    ASSERT_TRUE(im);
    ASSERT_EQ(exportWith(*im, temp.path("a.nii")), 0);
    ASSERT_EQ(exportWith(*im, temp.path("a.nii.gz")), 0);
    const std::vector<std::uint8_t> plain = kdtest::readFileBytes(temp.path("a.nii"));
    const std::vector<std::uint8_t> packed = kdtest::readFileBytes(temp.path("a.nii.gz"));
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x1F);
    EXPECT_EQ(packed[1], 0x8B);
    EXPECT_EQ(fileBytes(temp.path("a.nii.gz")), plain);
    // The same comparison made by a separate program, so that it doesn't depend on zlib both
    // writing and reading the file. With sh -c the arguments after the script start at $0: $0 is
    // the compressed file and $1 the plain one. The pipeline's exit code is that of cmp, 0 when
    // the bytes are equal.
    if (haveTool("/usr/bin/gzip") && haveTool("/usr/bin/cmp")) {
        const kdtest::ChildRun run = kdtest::runChild(
            {"/bin/sh", "-c", "gzip -dc \"$0\" | cmp - \"$1\"", temp.path("a.nii.gz"), temp.path("a.nii")});
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
}

// NIfTI-1 stores each dimension as a signed 16-bit number, so 32767 is the largest size and 32768
// the smallest that must be refused.
TEST(NiftiExport, SizesNiftiOneCannotHoldAreRefusedBeforeAnyFile)
{
    kdtest::TempFolder temp;
    auto wide = makeStack(kPixelU8, 32768, 1, 1, 1, 1);
    ASSERT_TRUE(wide);
    // This status says that a message for the user has been stored, which the next line looks up;
    // a bare kStatusError would leave the user without the reason.
    EXPECT_EQ(exportWith(*wide, temp.path("wide.nii")), kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("NIfTI-1"), std::string::npos);
    // NIfTI-2 has 64-bit sizes; binning brings the width into range too.
    EXPECT_EQ(exportWith(*wide, temp.path("wide2.nii"), 1, false), 0);
    EXPECT_EQ(exportWith(*wide, temp.path("wide3.nii"), 2, true), kStatusError);  // one row binned by 2: nothing left
    // The same limit holds for the frame axis, even when the pixels themselves are few.
    auto frames = makeStack(kPixelU8, 1, 1, 1, 32768, 1);
    ASSERT_TRUE(frames);
    EXPECT_EQ(exportWith(*frames, temp.path("frames.nii")), kStatusMessageStored);
    // The refused exports must not leave an empty or partial file, so the one NIfTI-2 export that
    // succeeded is all the folder holds.
    EXPECT_EQ(filesIn(temp.dir()), (std::set<std::string>{"wide2.nii"}));
}

// ---- kernels

TEST(NiftiKernels, BlockMeansTruncateTowardZero)
{
    const std::uint8_t u[4] = {1, 2, 2, 2};
    std::uint8_t uOut = 99;
    // The leading 0 stores the mean over the old content and a 1 adds to it. The template
    // arguments are source and destination type; after the plane size come the block edge, the x
    // mirror, the y mirror and the quarter turn.
    binPlaneForNifti<std::uint8_t, std::uint8_t>(0, &uOut, u, packPlaneSize(2, 2), 2, 0, 0, 0);
    EXPECT_EQ(uOut, 1);  // 1.75
    const std::int8_t s[4] = {-1, -2, -2, -2};
    std::int8_t sOut = 99;
    binPlaneForNifti<std::int8_t, std::int8_t>(0, &sOut, s, packPlaneSize(2, 2), 2, 0, 0, 0);
    // Rounding down would give -2 here, so the negative mean tells truncation from a floor.
    EXPECT_EQ(sOut, -1);  // -1.75
    // Accumulating adds the untruncated mean in single precision; twice doubles it.
    float acc = 0;
    // Merging channels relies on this mode: 1.75 twice is 3.5, while means truncated first would
    // give 2.
    binPlaneForNifti<std::uint8_t, float>(1, &acc, u, packPlaneSize(2, 2), 2, 0, 0, 0);
    binPlaneForNifti<std::uint8_t, float>(1, &acc, u, packPlaneSize(2, 2), 2, 0, 0, 0);
    EXPECT_EQ(acc, 3.5f);
    // Integer accumulation wraps in the destination's width.
    const std::uint8_t full[1] = {200};
    std::uint8_t wrapped = 100;
    binPlaneForNifti<std::uint8_t, std::uint8_t>(1, &wrapped, full, packPlaneSize(1, 1), 1, 0, 0, 0);
    // 100 + 200 = 300, and 300 - 256 = 44: the sum is not held at 255.
    EXPECT_EQ(wrapped, 44);
}

// With 10 x 7 pixels and blocks of 3 the whole blocks cover columns 0 to 8 and rows 0 to 5. The
// pixels outside hold 60000, so a single one taken into a block would move its mean far from 1000.
TEST(NiftiKernels, PartialBlocksAtTheEdgesAreDropped)
{
    std::vector<std::uint16_t> src(70, 1000);
    for (int y = 0; y < 7; ++y)
        src[std::size_t(y * 10 + 9)] = 60000;  // column 9
    for (int x = 0; x < 10; ++x)
        src[std::size_t(60 + x)] = 60000;  // row 6
    // Two more elements than the 3 x 2 result needs, preset to 7, so a write past the sixth voxel
    // shows.
    std::vector<std::uint16_t> out(8, 7);
    binPlaneForNifti<std::uint16_t, std::uint16_t>(0, out.data(), src.data(), packPlaneSize(10, 7), 3, 0, 0, 0);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{1000, 1000, 1000, 1000, 1000, 1000, 7, 7}));  // 3 x 2
    // A plane smaller than a block writes nothing, either way round.
    std::uint16_t untouched = 5;
    binPlaneForNifti<std::uint16_t, std::uint16_t>(0, &untouched, src.data(), packPlaneSize(10, 2), 3, 0, 0, 0);
    binPlaneForNifti<std::uint16_t, std::uint16_t>(0, &untouched, src.data(), packPlaneSize(2, 7), 3, 0, 0, 0);
    EXPECT_EQ(untouched, 5);
}

// Fixes the geometry in two ways: a small picture that can be checked by eye, and a formula
// applied to every combination of the two mirrors and the turn.
TEST(NiftiKernels, EveryMirrorAndTurnPlacesTheBlocksItSays)
{
    // ABCD / EFGH turned a quarter: rows (D H) (C G) (B F) (A E).
    const std::uint8_t letters[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    std::uint8_t turned[8] = {};
    binPlaneForNifti<std::uint8_t, std::uint8_t>(0, turned, letters, packPlaneSize(4, 2), 1, 0, 0, 1);
    EXPECT_EQ(std::string(turned, turned + 8), "DHCGBFAE");
    // All eight variants, binned by 2 and by 1, against the rule written out.
    const int W = 10, H = 6;
    // The values run from -900 to 1283, so means of both signs occur and truncation is tested
    // along with the placement.
    std::vector<std::int32_t> src(W * H);
    for (int i = 0; i < W * H; ++i)
        src[std::size_t(i)] = i * 37 - 900;
    for (int d : {1, 2, 3}) {
        const int Wb = W / d, Hb = H / d;
        for (int flags = 0; flags < 8; ++flags) {
            // Bit 0 mirrors x, bit 1 mirrors y and bit 2 turns, so 0 to 7 covers all the
            // combinations.
            const bool ix = flags & 1, iy = flags & 2, turn = flags & 4;
            SCOPED_TRACE(testing::Message() << "d " << d << " flags " << flags);
            std::vector<std::int32_t> out(std::size_t(Wb * Hb), 12345);
            binPlaneForNifti<std::int32_t, std::int32_t>(0, out.data(), src.data(), packPlaneSize(W, H), d, ix, iy,
                                                         turn);
            // Starts from zero because the call below adds, so the result is the untruncated mean
            // in single precision.
            std::vector<float> outF(std::size_t(Wb * Hb), 0);
            binPlaneForNifti<std::int32_t, float>(1, outF.data(), src.data(), packPlaneSize(W, H), d, ix, iy, turn);
            for (int a = 0; a < Hb; ++a)
                for (int i = 0; i < Wb; ++i) {
                    double sum = 0;
                    for (int r = 0; r < d; ++r)
                        for (int k = 0; k < d; ++k)
                            sum += src[std::size_t((a * d + r) * W + i * d + k)];
                    // Multiplying by the reciprocal is part of the rule being checked: for blocks
                    // of 3 it can round differently from a division by 9, and the comparison below
                    // is exact.
                    const double mean = sum * (1.0 / (d * d));
                    // Mirrors act on block positions first and the turn follows; swapping them
                    // would change the result. With d = 2 there are 5 x 3 blocks: block i = 0, a =
                    // 1 mirrored in x becomes x = 4, y = 1, which is index (5 - 1 - 4) * 3 + 1 = 1
                    // when turned and 1 * 5 + 4 = 9 when not.
                    const int x = ix ? Wb - 1 - i : i, y = iy ? Hb - 1 - a : a;
                    const int index = turn ? (Wb - 1 - x) * Hb + y : y * Wb + x;
                    EXPECT_EQ(out[std::size_t(index)], std::int32_t(mean));
                    EXPECT_EQ(outF[std::size_t(index)], float(mean));
                }
        }
    }
}

// Integer blocks of 2 and 4 are summed in integers: every integer type, with
// its extreme values, stored and added, against the double-precision rule.
TEST(NiftiKernels, IntegerBlocksGiveTheDoublePrecisionMeans)
{
    // The argument serves to select the type; its value is not used.
    auto check = [](auto zero) {
        using T = decltype(zero);
        // Neither size divides by 2 or 4, so rows and columns are left over: blocks of 2 give 18 x
        // 10 voxels and blocks of 4 give 9 x 5.
        const int W = 37, H = 21;
        std::vector<T> src(std::size_t(W * H));
        std::uint32_t x = 17;
        for (auto& v : src) {
            // A fixed linear congruential sequence, so a failure repeats with the same data. The
            // top four bits pick an extreme value about twice in sixteen draws; sums of extremes
            // are where a too narrow integer total would overflow.
            x = x * 1103515245u + 12345u;
            const std::uint32_t pick = x >> 28;
            v = pick == 0 ? std::numeric_limits<T>::min() : pick == 1 ? std::numeric_limits<T>::max() : T(x >> 5);
        }
        for (int d : {2, 4}) {
            const int Wb = W / d, Hb = H / d;
            // Nonzero start values for the adding calls, so that a kernel which stores where it
            // should add gives a different result.
            std::vector<T> stored(std::size_t(Wb * Hb), T(0)), added(std::size_t(Wb * Hb), T(7));
            std::vector<float> addedF(std::size_t(Wb * Hb), 0.5f);
            binPlaneForNifti<T, T>(0, stored.data(), src.data(), packPlaneSize(W, H), d, 0, 0, 0);
            binPlaneForNifti<T, T>(1, added.data(), src.data(), packPlaneSize(W, H), d, 0, 0, 0);
            binPlaneForNifti<T, float>(1, addedF.data(), src.data(), packPlaneSize(W, H), d, 0, 0, 0);
            for (int a = 0; a < Hb; ++a)
                for (int i = 0; i < Wb; ++i) {
                    // A double holds the sum of sixteen 32-bit values without rounding, as it
                    // needs at most 36 of the 53 bits.
                    double sum = 0;
                    for (int r = 0; r < d; ++r)
                        for (int k = 0; k < d; ++k)
                            sum += double(src[std::size_t((a * d + r) * W + i * d + k)]);
                    const double mean = sum * (1.0 / (d * d));
                    // Cut toward zero as a signed number, then taken as unsigned so that the
                    // addition below wraps by definition and no signed overflow can occur.
                    const auto t = std::uint32_t(std::int32_t(mean));
                    const std::size_t at = std::size_t(a * Wb + i);
                    EXPECT_EQ(stored[at], T(t)) << sizeof(T) << " d " << d << " at " << at;
                    // Expected to wrap in the width of T: in a signed byte 7 plus a mean of 127 is
                    // 134, kept as -122.
                    EXPECT_EQ(added[at], T(std::uint32_t(T(7)) + t)) << sizeof(T) << " d " << d << " at " << at;
                    // The mean goes to single precision before the addition. For large 32-bit
                    // means that rounding affects the result, so the order of the two steps
                    // matters.
                    EXPECT_EQ(addedF[at], 0.5f + float(mean)) << sizeof(T) << " d " << d << " at " << at;
                }
        }
    };
    check(std::uint8_t(0));
    check(std::int8_t(0));
    check(std::uint16_t(0));
    check(std::int16_t(0));
    check(std::int32_t(0));
}

// A scatter puts one source plane into a volume at positions given by a column step and a row
// step, which is how a turn out of the image plane can be made plane by plane.
TEST(NiftiKernels, AScatterWritesThroughTheLayoutsSteps)
{
    // Column step (0, 1, 0), row step (1, 0, 0): every plane transposed.
    const int W = 3, H = 2, Z = 2;
    std::vector<std::int16_t> planes[Z];
    for (int z = 0; z < Z; ++z)
        for (int i = 0; i < W * H; ++i)
            planes[z].push_back(std::int16_t(100 * z + i));
    // Just the first two components of each step are changed here; the rest keep the layout's
    // defaults.
    NiftiAxisLayout transpose;
    transpose.column[0] = 0, transpose.column[1] = 1;
    transpose.row[0] = 1, transpose.row[1] = 0;
    const std::int32_t origin[3] = {0, 0, 0};
    // Filled with -1, which no source pixel has, so a voxel the scatter misses is noticed.
    std::vector<std::int16_t> volume(std::size_t(W * H * Z), -1);
    // Called once per source plane, the plane number telling where it belongs in the volume. The
    // output plane is H wide and W high because the axes change places.
    for (int z = 0; z < Z; ++z)
        scatterPlaneForNifti<std::int16_t>(z, planes[z].data(), volume.data(), packPlaneSize(W, H), 1, transpose,
                                           packPlaneSize(H, W), origin);
    // Source column and row trade roles in the index. Pixel x = 2, y = 1 of plane 1 has the value
    // 105 and lands at 1 + 2 * (2 + 3 * 1) = 11, the last voxel.
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                EXPECT_EQ(volume[std::size_t(y + H * (x + W * z))], 100 * z + y * W + x);
    // Binned scatter: the block mean, truncated.
    const std::uint8_t block[4] = {1, 2, 2, 2};
    std::uint8_t one = 0;
    scatterPlaneForNifti<std::uint8_t>(0, block, &one, packPlaneSize(2, 2), 2, NiftiAxisLayout{}, packPlaneSize(1, 1),
                                       origin);
    EXPECT_EQ(one, 1);
}

// ---- drivers

namespace {

// The voxels a job writes for one channel, through a sink that keeps them.
std::vector<std::uint8_t> driverBytes(const NiftiExportJob& job, int channel, kvStatus* status = nullptr)
{
    // Gathers what the sink receives, in the order it arrives, without a header or a file. The
    // bytes are returned even if the job fails, so a test can see how far it got; pass a status to
    // learn the outcome.
    std::vector<std::uint8_t> out;
    // Returning 0 tells the driver that the write went well. The bytes are copied at once, so
    // nothing here depends on how long the driver keeps its buffer.
    const NiftiSink keep = [&out](std::int64_t n, const void* p) -> kvStatus {
        out.insert(out.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        return 0;
    };
    const kvStatus st = job.writeFrames(channel, keep);
    if (status)
        *status = st;
    return out;
}

// Packs one switch per axis into bits 0, 8 and 16; inversion and rotation share this form. Turning
// about x and z, for example, is 0x10001.
std::uint32_t flags(bool x, bool y, bool z) { return std::uint32_t(x) | std::uint32_t(y) << 8 | std::uint32_t(z) << 16; }

} // namespace

// A turn about x swaps the plane axis with the row axis: 100 x 200 pixels in 30 planes become 100
// x 30 x 200 voxels. Output planes then mix pixels from all source planes, so the job must report
// that it works by volume.
TEST(NiftiDrivers, ATurnAboutXStandsThePlanesUp)
{
    auto im = makeStack(kPixelU16, 100, 200, 1, 1, 30);
    ASSERT_TRUE(im);
    const NiftiExportJob job = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 1, false, 0, flags(1, 0, 0));
    ASSERT_TRUE(job.byVolume());
    EXPECT_EQ(job.outputSize[0], 100);
    EXPECT_EQ(job.outputSize[1], 30);
    EXPECT_EQ(job.outputSize[2], 200);
    // Preset to a failure value so that the check after the call proves the driver's own status
    // arrived.
    kvStatus st = -1;
    const std::vector<std::uint8_t> bytes = driverBytes(job, 0, &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(bytes.size(), 100u * 200 * 30 * 2);
    const auto* v = reinterpret_cast<const std::uint16_t*>(bytes.data());
    // Voxel (xp, yp, zp) must come from column xp and row 199 - zp of plane yp, so the first
    // output plane consists of the bottom rows. Mismatches are counted because 600000 separate
    // expectations could flood the log.
    int wrong = 0;
    for (int zp = 0; zp < 200; ++zp)
        for (int yp = 0; yp < 30; ++yp)
            for (int xp = 0; xp < 100; ++xp)
                wrong += v[xp + 100 * (yp + 30 * zp)] != std::uint16_t(sourceValue(kPixelU16, 0, 0, yp, xp, 199 - zp));
    EXPECT_EQ(wrong, 0);
    // About x and y gives what about x and z gives.
    const NiftiExportJob xy = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 2, false, 0, flags(1, 1, 0));
    const NiftiExportJob xz = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 2, false, 0, flags(1, 0, 1));
    // Blocks of 2 leave 50 x 100 pixels in 30 planes, and the two turns put the planes along x,
    // the former columns along y and the former rows along z.
    EXPECT_EQ(std::vector<int>(xy.outputSize, xy.outputSize + 3), (std::vector<int>{30, 50, 100}));
    EXPECT_EQ(driverBytes(xy, 0), driverBytes(xz, 0));
}

// The inversion flags come before the rotation flags in make; both have the same type, so the
// compiler will not notice if they are exchanged.
TEST(NiftiDrivers, ThePlaneDriverReversesAndTurnsPlanes)
{
    auto im = makeStack(kPixelS16, 5, 3, 1, 2, 4);
    ASSERT_TRUE(im);
    // Straight: frame after frame, plane after plane, as stored.
    const NiftiExportJob plain = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 1, false, 0, 0);
    const NiftiExportJob reversed = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 1, false, flags(0, 0, 1), 0);
    // The x mirror undoes the reversal inside the quarter turn. The turn alone sends column x to
    // row 4 - x; with x mirrored first this is 4 - (4 - x) = x, so the pair amounts to a plain
    // transpose.
    const NiftiExportJob turned = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 1, false, flags(1, 0, 0),
                                                       flags(0, 0, 1));
    const std::vector<std::uint8_t> a = driverBytes(plain, 0), b = driverBytes(reversed, 0), c = driverBytes(turned, 0);
    ASSERT_EQ(a.size(), 5u * 3 * 4 * 2 * 2);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_EQ(c.size(), a.size());
    EXPECT_EQ(std::vector<int>(turned.outputSize, turned.outputSize + 3), (std::vector<int>{3, 5, 4}));
    const auto* pa = reinterpret_cast<const std::int16_t*>(a.data());
    const auto* pb = reinterpret_cast<const std::int16_t*>(b.data());
    const auto* pc = reinterpret_cast<const std::int16_t*>(c.data());
    for (int f = 0; f < 2; ++f)
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    const auto want = std::int16_t(sourceValue(kPixelS16, f, 0, z, x, y));
                    EXPECT_EQ(pa[((f * 4 + z) * 3 + y) * 5 + x], want);
                    // Inverting z reverses the planes inside each frame and leaves the frames in
                    // their order: plane 0 of frame 1 is written as the last plane of frame 1.
                    EXPECT_EQ(pb[((f * 4 + (3 - z)) * 3 + y) * 5 + x], want);
                    EXPECT_EQ(pc[((f * 4 + z) * 5 + x) * 3 + y], want);  // (x, y) to (y, x)
                }
}

// One job keeps the planes as they lie and the other turns about y, so the same sums must come out
// of both paths, just at different places.
TEST(NiftiDrivers, MergedChannelsAreFloatSumsInBothDrivers)
{
    auto im = makeStack(kPixelU8, 6, 4, 3, 1, 2);
    ASSERT_TRUE(im);
    const NiftiExportJob byPlane = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 2, true, 0, 0);
    const NiftiExportJob byVolume = NiftiExportJob::make(*im, ownPlanes(*im), nullptr, 2, true, 0, flags(0, 1, 0));
    ASSERT_EQ(byPlane.voxelBytes(), 4);
    const std::vector<std::uint8_t> p = driverBytes(byPlane, 0), v = driverBytes(byVolume, 0);
    // Blocks of 2 give 3 x 2 voxels in 2 planes, and a merged voxel is a 4-byte float although the
    // source pixels are bytes: 48 bytes in all.
    ASSERT_EQ(p.size(), 3u * 2 * 2 * 4);
    ASSERT_EQ(v.size(), p.size());
    const auto* fp = reinterpret_cast<const float*>(p.data());
    const auto* fv = reinterpret_cast<const float*>(v.data());
    // About y: x' = z, y' = yb, z' = Wb-1-xb, sizes (Z, Hb, Wb) = (2, 2, 3).
    for (int z = 0; z < 2; ++z)
        for (int yb = 0; yb < 2; ++yb)
            for (int xb = 0; xb < 3; ++xb) {
                // Built the way the kernel adds: each channel's block mean is made untruncated,
                // turned into a float and added in channel order.
                float sum = 0;
                for (int c = 0; c < 3; ++c) {
                    double block = 0;
                    for (int r = 0; r < 2; ++r)
                        for (int k = 0; k < 2; ++k)
                            block += sourceValue(kPixelU8, 0, c, z, xb * 2 + k, yb * 2 + r);
                    sum += float(block * 0.25);
                }
                EXPECT_EQ(fp[(z * 2 + yb) * 3 + xb], sum);
                // For z = 1, yb = 1 and xb = 0 the turned index is 1 + 2 * (1 + 2 * 2) = 11, the
                // last voxel, while the plane order above has the same block at (1 * 2 + 1) * 3 +
                // 0 = 9.
                EXPECT_EQ(fv[z + 2 * (yb + 2 * (2 - xb))], sum);
            }
}

// Covers the two ways a run can stop early, with rotation 0 and with a turn about x, since the
// drivers have separate loops.
TEST(NiftiDrivers, AMissingPlaneOrAnAbortEndsTheFile)
{
    auto im = makeStack(kPixelU8, 4, 4, 1, 2, 3);
    ASSERT_TRUE(im);
    int served = 0;
    const BioImage::PlaneProvider gapAtTheEnd = [&](std::int64_t f, int c, std::int64_t z) -> const void* {
        ++served;
        // The gap is the very last plane of the last frame, so a driver that checks just the first
        // planes, or ignores a null at the end, would wrongly report success.
        return f == 1 && z == 2 ? nullptr : im->frameData(f, c, 0, z);
    };
    for (std::uint32_t rotation : {0u, flags(1, 0, 0)}) {
        SCOPED_TRACE(rotation);
        kvStatus st = 0;
        driverBytes(NiftiExportJob::make(*im, gapAtTheEnd, nullptr, 1, false, 0, rotation), 0, &st);
        EXPECT_EQ(st, kStatusError);
        // An abort stops both drivers between planes.
        std::uint8_t abort = 0;
        int planes = 0;
        // Sets the flag while the second plane is being served, then still hands that plane over,
        // as a user pressing cancel in mid-run would do.
        const BioImage::PlaneProvider abortAfterTwo = [&](std::int64_t f, int c, std::int64_t z) -> const void* {
            if (++planes == 2)
                abort = 1;
            return im->frameData(f, c, 0, z);
        };
        const std::vector<std::uint8_t> written =
            driverBytes(NiftiExportJob::make(*im, abortAfterTwo, &abort, 1, false, 0, rotation), 0, &st);
        EXPECT_EQ(st, kStatusCancelled);
        // The third plane must not be requested: the driver has to look at the flag before it asks
        // for the next one.
        EXPECT_EQ(planes, 2);
        if (rotation == 0) {
            // Two planes of 4 x 4 bytes: the plane fetched while the flag went up is still written
            // whole.
            EXPECT_EQ(written.size(), 2u * 16);  // the plane under way finished
        }
    }
}

// ---- the export: files and names

TEST(NiftiExport, ChannelsGetAFileEachOrOneMergedFile)
{
    kdtest::TempFolder temp;
    auto two = makeStack(kPixelU16, 4, 3, 2, 1, 2);
    auto one = makeStack(kPixelU16, 4, 3, 1, 1, 2);
    ASSERT_TRUE(two && one);
    // The targets also test name matching: endings are recognised in either case, a single file
    // keeps the name as typed, and names made for channels get the ending in lower case.
    struct Case {
        const char* folder;
        BioImage* image;
        const char* target;
        bool merge;
        std::vector<std::string> files;  // in the order written
        int datatype;
    } cases[] = {
        {"split", two.get(), "a.nii.gz", false, {"a.ch1.nii.gz", "a.ch2.nii.gz"}, 512},
        {"merged", two.get(), "a.nii.gz", true, {"a.nii.gz"}, 16},
        {"single", one.get(), "a.nii.gz", true, {"a.nii.gz"}, 512},  // one channel: nothing to merge
        {"upper", one.get(), "A.NII", false, {"A.NII"}, 512},
        {"upper2", two.get(), "B.Nii.GZ", false, {"B.ch1.nii.gz", "B.ch2.nii.gz"}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path dir = temp.dir() / c.folder;
        fs::create_directories(dir);
        // The list starts with a foreign entry to show that the export replaces its content and
        // does not append to it.
        std::vector<std::string> written{"stale"};
        ASSERT_EQ(exportWith(*c.image, (dir / c.target).string(), 1, true, c.merge, 0, 0, &written), 0);
        std::vector<std::string> want;
        for (const std::string& f : c.files)
            want.push_back((dir / f).string());
        // Paths are compared in order, so channel 1 has to be reported before channel 2.
        EXPECT_EQ(written, want);
        EXPECT_EQ(filesIn(dir), std::set<std::string>(c.files.begin(), c.files.end()));
        for (std::size_t k = 0; k < want.size(); ++k) {
            const Read r = readNifti(want[k]);
            EXPECT_EQ(r.datatype, c.datatype);
            // Taken from the raw first byte, since fileBytes would hide the compression by
            // inflating.
            const bool compressed = kdtest::readFileBytes(want[k])[0] == 0x1F;
            EXPECT_EQ(compressed, std::string(c.target) != "A.NII");
            // Without a real merge the pixels must be stored unchanged, so they can be compared
            // byte by byte; a plane is 4 * 3 pixels of 2 bytes, 24 in all.
            if (!c.merge || c.image == one.get()) {
                // Channel k's pixels, plane after plane.
                ASSERT_EQ(r.voxels.size(), 4u * 3 * 2 * 2);
                for (int z = 0; z < 2; ++z)
                    EXPECT_EQ(std::memcmp(r.voxels.data() + z * 24, c.image->frameData(0, int(k), 0, z), 24), 0);
            } else {
                ASSERT_EQ(r.voxels.size(), 4u * 3 * 2 * 4);
                // Checks the twelve voxels of plane 0. Voxel 5 is x = 1, y = 1, so channel 0 gives
                // 138, channel 1 gives 155 and the merged voxel must be 293.
                for (int i = 0; i < 12; ++i)
                    EXPECT_EQ(voxel<float>(r, i),
                              float(sourceValue(kPixelU16, 0, 0, 0, i % 4, i / 4)) +
                                  float(sourceValue(kPixelU16, 0, 1, 0, i % 4, i / 4)));
            }
        }
    }
}

// Goes through refusals before a file is opened, then a failure in one channel, then an abort; in
// every case the folder and the list of written files have to tell the same story.
TEST(NiftiExport, AWrongNameOrAFailedFileLeavesNothingBehind)
{
    kdtest::TempFolder temp;
    auto im = makeStack(kPixelU8, 4, 4, 2, 2, 3);
    ASSERT_TRUE(im);
    std::vector<std::string> written{"stale"};
    EXPECT_EQ(exportWith(*im, temp.path("a.tif"), 1, true, false, 0, 0, &written), kStatusError);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(exportWith(*im, temp.path("a.nii.zip")), kStatusError);
    EXPECT_EQ(exportWith(*im, temp.path("missing/a.nii")), kMacFileNotFoundErr);  // the folder's reason
    EXPECT_TRUE(filesIn(temp.dir()).empty());

    // A plane missing from channel 1 fails its file alone; the status is the failure's, and no mask follows.
    BioImage::Mask(*im).ensure();
    // Channel 0 delivers frame 0 and then fails in frame 1, so its file has already been started
    // and must be removed again.
    const BioImage::PlaneProvider gap = [&](std::int64_t f, int c, std::int64_t z) -> const void* {
        return c == 0 && f == 1 ? nullptr : im->frameData(f, c, 0, z);
    };
    const std::string target = temp.path("g.nii.gz");
    EXPECT_EQ(BioImage::exportNifti(*im, gap, &target, nullptr, 1, true, &written, false, false, false, 0, 0),
              kStatusError);
    // The provider counts channels from 0 but the file names from 1, so the surviving file is the
    // second channel's.
    EXPECT_EQ(written, (std::vector<std::string>{temp.path("g.ch2.nii.gz")}));
    EXPECT_EQ(filesIn(temp.dir()), (std::set<std::string>{"g.ch2.nii.gz"}));
    fs::remove(temp.path("g.ch2.nii.gz"));

    // An abort removes the file under way and writes no later channel or mask.
    std::uint8_t abort = 0;
    int served = 0;
    const BioImage::PlaneProvider stopping = [&](std::int64_t f, int c, std::int64_t z) -> const void* {
        // A frame has three planes, so the fourth request falls in the second frame of the first
        // channel, when part of the data has already been handed over.
        if (++served == 4)
            abort = 1;
        return im->frameData(f, c, 0, z);
    };
    for (std::uint32_t rotation : {0u, flags(0, 1, 0)}) {
        // Both must be reset for the second round: the abort flag stays up once set, and the
        // counter is compared for equality with 4, so it would not match again.
        served = 0, abort = 0;
        EXPECT_EQ(BioImage::exportNifti(*im, stopping, &target, &abort, 1, true, &written, false, false, false, 0,
                                        rotation),
                  kStatusCancelled);
        EXPECT_TRUE(written.empty());
        EXPECT_TRUE(filesIn(temp.dir()).empty());
    }
}

// A 10 x 10 image with blocks of 3 gives a 3 x 3 mask; column 9 and row 9 lie outside the whole
// blocks.
TEST(NiftiExport, TheMaskFileIsNamedFromTheTargetAndBinnedByBlocks)
{
    kdtest::TempFolder temp;
    auto im = makeStack(kPixelU8, 10, 10, 1, 1, 4);
    ASSERT_TRUE(im);
    // No valid masks: mask-only writes nothing.
    std::vector<std::string> written;
    ASSERT_TRUE(kdNiftiExportInstalled);
    const std::string cells = temp.path("cells.nii");
    // Having no mask to write counts as success, and the folder must stay empty.
    EXPECT_EQ(im->exportNiftiFile(&cells, nullptr, 1, true, &written, false, true, false), 0);
    EXPECT_TRUE(filesIn(temp.dir()).empty());

    BioImage::Mask masks(*im);
    ASSERT_EQ(masks.ensure(), 0);
    std::uint8_t* bits = masks.planeMasks().at(0)->data();
    std::memset(bits, 0xFF, std::size_t(masks.planeByteSize(0)));  // every pixel masked
    // Mask bits run on from row to row without padding, lowest bit first. Pixel (8, 8) is bit 88,
    // which is bit 0 of byte 11. The bit must be cleared, not toggled, so repeating a call would
    // do no harm.
    auto clear = [&](int x, int y) { bits[(y * 10 + x) / 8] &= std::uint8_t(~(1u << ((y * 10 + x) % 8))); };
    clear(4, 0);  // block (1, 0)
    clear(8, 8);  // block (2, 2)
    clear(9, 9);  // past the binned area: ignored
    // The mask file adds _mask to the target's base name and is compressed even when the target is
    // not; a target that already ends in _mask is taken as it stands.
    struct Case {
        const char* target;
        bool maskOnly, everyZ;
        std::vector<std::string> files;
    } cases[] = {
        {"img_mask.nii.gz", true, true, {"img_mask.nii.gz"}},
        {"out.nii", true, false, {"out_mask.nii.gz"}},
        {"both.nii", false, false, {"both.nii", "both_mask.nii.gz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string target = temp.path(c.target);
        ASSERT_EQ(BioImage::exportNiftiForImage(*im, &target, nullptr, 3, true, &written, false, c.maskOnly, c.everyZ),
                  0);
        std::vector<std::string> want;
        for (const std::string& f : c.files)
            want.push_back(temp.path(f));
        EXPECT_EQ(written, want);
        // The mask is written after the image file, so the last name in the list is the mask in
        // all three cases.
        const Read r = readNifti(want.back());
        EXPECT_EQ(r.datatype, 2);
        // Repeating the mask for every z gives three axes with four planes; otherwise there is a
        // single plane and two axes.
        EXPECT_EQ(r.dim[0], c.everyZ ? 3 : 2);
        EXPECT_EQ(r.dim[1], 3);
        EXPECT_EQ(r.dim[2], 3);
        EXPECT_EQ(r.dim[3], c.everyZ ? 4 : 1);
        EXPECT_EQ(r.dim[4], 1);
        // The mask has its own range from 0 to 1 and does not take over the image's display range.
        EXPECT_EQ(r.calMax, 1.0);
        EXPECT_EQ(r.calMin, 0.0);
        EXPECT_FLOAT_EQ(float(r.pixdim[1]), 0.003f);
        // A voxel is 0 where the whole block has its bits set and 1 as soon as one bit of the nine
        // is clear. Blocks (1, 0) and (2, 2) sit at indexes 1 and 0 + 2 * 3 + 2 = 8; the cleared
        // pixel (9, 9) changes nothing.
        const std::vector<std::uint8_t> plane = {0, 1, 0, 0, 0, 0, 0, 0, 1};
        ASSERT_EQ(r.voxels.size(), plane.size() * std::size_t(r.dim[3]));
        for (std::int64_t z = 0; z < r.dim[3]; ++z)
            EXPECT_TRUE(std::equal(plane.begin(), plane.end(), r.voxels.begin() + z * 9));
        // Removing exactly the reported files makes the final check of an empty folder prove that
        // no unreported file was written.
        for (const std::string& w : want)
            fs::remove(w);
    }
    EXPECT_TRUE(filesIn(temp.dir()).empty());
}

// The command is reached through handleMessage as a menu choice would, with a scripted panel host
// answering in the user's place.
TEST(NiftiExport, TheSaveSheetProposesACompressedNameAndCancelWritesNothing)
{
    kdtest::TempFolder temp;
    auto im = makeStack(kPixelU8, 4, 4, 1, 1, 1);
    ASSERT_TRUE(im);
    struct Case {
        // The proposal replaces a known ending as a whole, so x.nii.gz does not grow a second one,
        // and otherwise drops just the last extension: a.b.dtf becomes a.b.nii.gz.
        const char* file;
        const char* proposed;
    } cases[] = {{"x.nii.gz", "x.nii.gz"}, {"x.tif", "x.nii.gz"}, {"x.NII", "x.nii.gz"}, {"a.b.dtf", "a.b.nii.gz"}};
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    installImageExportCommands();
    ASSERT_TRUE(kdNiftiExportInstalled);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The sheet's folder and name both come from this path. No file has to exist there; the
        // name alone is used.
        im->datafile = ElOpFile(temp.path(c.file));
        // The answer has to be queued before the message is sent, because the panel is answered
        // while the message is being handled.
        panels.cancel();
        messageT m{};
        m.code = 31088;
        EXPECT_EQ(im->handleMessage(&m), kStatusCancelled);
        const kv::PanelOptions seen = panels.seen().back();
        EXPECT_EQ(seen.defaultName, c.proposed);
        EXPECT_EQ(seen.message, "file extension can be \"nii\" or \"nii.gz\".");
        EXPECT_EQ(seen.directory, std::optional<std::string>(temp.dir().string()));
        EXPECT_FALSE(seen.isOpenPanel);
    }
    EXPECT_TRUE(filesIn(temp.dir()).empty());
    // A chosen name is written.
    panels.choose(temp.path("chosen.nii.gz"));
    messageT m{};
    m.code = 31088;
    EXPECT_EQ(im->handleMessage(&m), 0);
    EXPECT_EQ(filesIn(temp.dir()), (std::set<std::string>{"chosen.nii.gz"}));
}

// "as .nii file..." a second time to the same name: the sheet asked about the
// typed name alone, so the channel and mask files it will replace are named
// in the replace question first. Cancel (the default) keeps the earlier files
// as they were; Replace writes the new ones, which nibabel reads back.
TEST(NiftiExport, TheFilesAnEarlierExportLeftAreReplacedOnlyWhenTheUserSaysSo)
{
    kdtest::TempFolder temp;
    auto im = makeStack(kPixelU16, 4, 3, 2, 1, 2);
    auto one = makeStack(kPixelU16, 4, 3, 1, 1, 2);
    ASSERT_TRUE(im && one);
    BioImage::Mask masks(*im);
    ASSERT_EQ(masks.ensure(), 0);
    // Clears the lowest bit of each byte, so pixels 0 and 8 of the twelve are unmasked and the
    // mask contains both values.
    std::memset(masks.planeMasks().at(0)->data(), 0xFE, std::size_t(masks.planeByteSize(0)));
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kdtest::UseAsCurrent<kv::AlertHost> useAlerts(alerts);
    installImageExportCommands();
    ASSERT_TRUE(kdNiftiExportInstalled);
    // Plays one complete export: the user's choice in the sheet is queued first, then the command
    // runs and its status is returned. Any answer to the replace question must have been pushed
    // before this call.
    auto exportAs = [&panels](BioImage& image, const std::string& path) {
        panels.choose(path);
        messageT m{};
        m.code = 31088;
        return image.handleMessage(&m);
    };
    const std::string chosen = temp.path("cell.nii.gz"), ch1 = temp.path("cell.ch1.nii.gz"),
                      ch2 = temp.path("cell.ch2.nii.gz"), mask = temp.path("cell_mask.nii.gz");
    ASSERT_EQ(exportAs(*im, chosen), 0);
    EXPECT_TRUE(alerts.records().empty()) << "nothing to replace: no question";
    EXPECT_EQ(filesIn(temp.dir()), (std::set<std::string>{"cell.ch1.nii.gz", "cell.ch2.nii.gz", "cell_mask.nii.gz"}));
    // Snapshots of the inflated content, so the comparisons below concern headers and voxels and
    // not the gzip wrapping.
    const std::vector<std::uint8_t> first1 = fileBytes(ch1), first2 = fileBytes(ch2), firstMask = fileBytes(mask);
    // New pixels in channel 1, plane 2: 1000 + their index.
    auto* plane = static_cast<std::uint16_t*>(im->frameData(0, 0, 0, 1));
    for (int i = 0; i < 12; ++i)
        plane[i] = std::uint16_t(1000 + i);
    // The order of the cases counts: the two refusals are compared with the first export's
    // content, which Replace then overwrites. Cancel is the first button, so Replace is the first
    // return code plus one.
    const struct {
        const char* name;
        std::vector<long> answers;
        int status;
        bool replaced;
    } cases[] = {
        {"no answer given", {}, kStatusCancelled, false},
        {"Cancel", {kv::kAlertFirstButtonReturn}, kStatusCancelled, false},
        {"Replace", {kv::kAlertFirstButtonReturn + 1}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the previous round, so that exactly one question can be expected in
        // this one.
        alerts.clear();
        for (long a : c.answers)
            alerts.pushResponse(a);
        EXPECT_EQ(exportAs(*im, chosen), c.status);
        const auto asked = alerts.records();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].request.buttons, (std::vector<std::string>{"Cancel", "Replace"}));
        EXPECT_EQ(asked[0].request.message,
                  ch1 + " and\n" + ch2 + " and\n" + mask + " already exist.\nDo you want to replace them?");
        // Channel 1 is the one whose pixels were changed, so its file must differ after Replace
        // and stay equal after either refusal.
        EXPECT_EQ(fileBytes(ch1) != first1, c.replaced);
        EXPECT_EQ(fileBytes(ch2), first2);  // the same pixels again
        EXPECT_EQ(fileBytes(mask), firstMask);
        EXPECT_EQ(filesIn(temp.dir()).size(), 3u);
    }
    // Importing the module is tried first, so a machine without nibabel passes this part over and
    // doesn't fail.
    if (haveTool("/usr/bin/python3") && kdtest::runChild({"/usr/bin/python3", "-c", "import nibabel"}).exitCode == 0) {
        // Index 1 on the third axis is the plane changed above, and flattening in Fortran order
        // walks x first, so the twelve numbers must appear in ascending order. The values are
        // printed as integers because get_fdata returns floating point.
        const kdtest::ChildRun run = kdtest::runChild(
            {"/usr/bin/python3", "-c",
             "import sys, nibabel\nd = nibabel.load(sys.argv[1]).get_fdata()\n"
             "print(d.shape, ' '.join('%d' % v for v in d[:, :, 1].flatten(order='F')))",
             ch1});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.out, "(4, 3, 2) 1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 1011\n");
    }

    // A single file is the chosen one itself, which the sheet asked about: no second question.
    alerts.clear();
    const std::string single = temp.path("single.nii.gz");
    // Three bytes that are no NIfTI file: reading a width of 4 afterwards proves that the file was
    // replaced.
    ASSERT_TRUE(kdtest::writeFileBytes(single, {1, 2, 3}));
    EXPECT_EQ(exportAs(*one, single), 0);
    EXPECT_TRUE(alerts.records().empty());
    EXPECT_EQ(readNifti(single).dim[1], 4);
}

// ---- the mapped scratch volume

TEST(MappedScratch, ABufferIsZeroesInAFileOfItsOwnRemovedWithIt)
{
    std::string path;
    testing::internal::CaptureStderr();
    {
        // The inner block ends the buffer's life, so the message and the removal of its file can
        // be checked afterwards; the path is copied out beforehand because it is needed then.
        const std::unique_ptr<MappedScratchData> data = makeMappedScratchData(1 << 20);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->length(), 1u << 20);
        path = data->path();
        EXPECT_TRUE(fs::exists(path));
        const auto* p = static_cast<const std::uint8_t*>(data->mutableBytes());
        EXPECT_EQ(std::count(p, p + (1 << 20), 0), 1 << 20);
        // Writing one byte shows that the mapping is writable as well as readable.
        static_cast<std::uint8_t*>(data->mutableBytes())[12345] = 7;
        // The file sits in the user's private temporary folder.
        EXPECT_EQ(fs::path(path).parent_path().string(), kv::userTemporaryFolder());
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Memory-mapped file closed successfully."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(path));
    // A file of the caller's on a local disk is used, truncated and kept.
    kdtest::TempFolder temp;
    const std::string given = temp.path("given.bin");
    ASSERT_TRUE(kdtest::writeFileBytes(given, std::vector<std::uint8_t>(10, 0xAB)));
    {
        // The ten old bytes are 0xAB, so a first byte of 0 shows that the old content was dropped
        // before the file grew to 4096 bytes. Unlike a file the buffer makes for itself, this one
        // must still be there at the end.
        const std::unique_ptr<MappedScratchData> data = makeMappedScratchData(4096, &given);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->path(), given);
        EXPECT_EQ(static_cast<const std::uint8_t*>(data->mutableBytes())[0], 0);
    }
    EXPECT_EQ(fs::file_size(given), 4096u);
    // A file on a network or user-space volume is not mapped: a file of its own is.
    for (unsigned long type : {0x6969UL, 0xFE534D42UL, 0x65735546UL}) {
        // A static variable can be used in the lambda below without a capture; it carries the file
        // system type of the current round.
        static unsigned long standIn;
        standIn = type;
        // The replacement query stores the chosen type and returns true, so a local temporary file
        // is treated as lying on such a volume. The previous query is kept and put back after the
        // round.
        const ScratchFileSystemTypeQuery was =
            setScratchFileSystemTypeQuery([](const std::string&, unsigned long& t) { return t = standIn, true; });
        ASSERT_TRUE(kdtest::writeFileBytes(given, std::vector<std::uint8_t>(10, 0xAB)));
        {
            const std::unique_ptr<MappedScratchData> data = makeMappedScratchData(4096, &given);
            ASSERT_TRUE(data) << type;
            EXPECT_NE(data->path(), given) << type;
        }
        setScratchFileSystemTypeQuery(was);
        // Still ten bytes: the caller's file was neither truncated nor resized when it was passed
        // over.
        EXPECT_EQ(fs::file_size(given), 10u) << type;
    }
    // Nothing for a size of 0, and no file stays behind.
    testing::internal::CaptureStderr();
    // The result is a null pointer, so callers have to test it before use; the reason goes to the
    // error output.
    EXPECT_FALSE(makeMappedScratchData(0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed in mmap"), std::string::npos);
}

// ---- what other readers make of the files

namespace {

// Prints one property per line in a fixed order, which the expected text in the last test repeats
// line for line. Voxels and header are given as SHA-256 sums, the voxels in Fortran order so that
// they are hashed with x running fastest, as in the file.
const char* const kNibabelView = R"(
import sys, hashlib, numpy, nibabel
im = nibabel.load(sys.argv[1])
with nibabel.openers.ImageOpener(sys.argv[1]) as f:
    h = type(im.header).from_fileobj(f)  # as stored: the image's own copy is made ready for writing
d = numpy.asarray(im.dataobj)
print('class', type(im).__name__)
print('magic', bytes(h['magic']).rstrip(b'\0').decode('latin-1').encode('unicode_escape').decode())
print('shape', ' '.join(str(s) for s in d.shape))
print('dtype', d.dtype)
print('zooms', ' '.join('%.7g' % z for z in h.get_zooms()))
print('units', ' '.join(str(u) for u in h.get_xyzt_units()))
print('offset', int(h['vox_offset']))
print('slope', float(h['scl_slope']), float(h['scl_inter']))
print('cal', '%.7g %.7g' % (float(h['cal_min']), float(h['cal_max'])))
print('slice_duration', '%.7g' % float(h['slice_duration']))
print('voxels', hashlib.sha256(d.tobytes(order='F')).hexdigest())
print('header', hashlib.sha256(h.binaryblock).hexdigest())
)";

// The NIfTI-1 header the program must write for a plain export, field by field.
std::vector<std::uint8_t> expectedNifti1(const std::int16_t dim[8], std::int16_t datatype, std::int16_t bitpix,
                                         const float pixdim[8], float calMin, float calMax, float sliceDuration)
{
    kv::ByteWriter w(true);
    auto f = [&w](float v) { w.u32(std::bit_cast<std::uint32_t>(v)); };
    // The size field and 36 bytes left zero bring the writer to byte 40, where the dimensions
    // start. No offset is checked here, so a field of the wrong width would shift everything after
    // it.
    w.u32(348).zeros(36);
    for (int i = 0; i < 8; ++i)
        w.u16(std::uint16_t(dim[i]));
    // Twelve zero bytes and an empty 16-bit field lead to byte 70 for the data type and 72 for the
    // bits per voxel; one more empty field puts the voxel sizes at byte 76.
    w.zeros(12).u16(0).u16(std::uint16_t(datatype)).u16(std::uint16_t(bitpix)).u16(0);
    for (int i = 0; i < 8; ++i)
        f(pixdim[i]);
    f(352.0f);
    // Slope and intercept of 0: in NIfTI a zero slope means that the stored values are used
    // without scaling.
    f(0), f(0);
    // Bytes 120 to 123, the last being the units field with 2 for millimetres.
    w.u16(0).u8(0).u8(2);
    f(calMax), f(calMin), f(sliceDuration);
    // Zeros fill bytes 136 to 343, and the four bytes of the magic end the header at 348. The
    // length is given explicitly because the terminating zero belongs to the magic.
    w.zeros(208).text(std::string_view("n+1\0", 4));
    return w.bytes;
}

} // namespace

// Compares the files with independent readers, so that an error shared by the writer and this
// test's own readNifti would still come to light.
TEST(NiftiReferences, NibabelAndTheNiftiToolsReadTheFilesAsWritten)
{
    if (!haveTool("/usr/bin/python3") ||
        kdtest::runChild({"/usr/bin/python3", "-c", "import nibabel"}).exitCode != 0)
        GTEST_SKIP() << "nibabel (python3-nibabel) is not installed";
    kdtest::TempFolder temp;
    auto im = makeStack(kPixelS16, 7, 5, 1, 2, 3);
    ASSERT_TRUE(im);
    // These settings must return in the header as 0.00025 mm, 0.0015 mm and 0.005 s, and the
    // display range as -20 and 900.
    im->scaleBar.pixelSizeUm = 0.25f;
    im->zStepUm = 1.5f;
    im->lineScanLines = 5;  // 5 ms a frame
    im->displayRange->dispMin = -20;
    im->displayRange->dispMax = 900;
    // The voxels as they must be: x fastest, then y, z and the frames.
    std::vector<std::uint8_t> expected;
    for (int f = 0; f < 2; ++f)
        for (int z = 0; z < 3; ++z) {
            const auto* p = static_cast<const std::uint8_t*>(im->frameData(f, 0, 0, z));
            expected.insert(expected.end(), p, p + 7 * 5 * 2);
        }
    const std::int16_t dim[8] = {4, 7, 5, 3, 2, 1, 1, 1};
    const float pixdim[8] = {1, 0.00025f, 0.00025f, 0.0015f, 0.005f, 1, 1, 1};
    const std::vector<std::uint8_t> header1 = expectedNifti1(dim, 4, 16, pixdim, -20, 900, 0.005f);
    for (const char* name : {"ref.nii", "ref.nii.gz", "ref2.nii", "ref2.nii.gz"}) {
        SCOPED_TRACE(name);
        const bool two = std::string(name).starts_with("ref2");
        const std::string path = temp.path(name);
        ASSERT_EQ(exportWith(*im, path, 1, !two), 0);
        const std::vector<std::uint8_t> bytes = fileBytes(path);
        // The spelled-out header covers the first 348 bytes of the NIfTI-1 files; the NIfTI-2
        // headers are checked through nibabel alone.
        if (!two) {
            ASSERT_GE(bytes.size(), 352u);
            EXPECT_TRUE(std::equal(header1.begin(), header1.end(), bytes.begin()));
        }
        const kdtest::ChildRun run = kdtest::runChild({"/usr/bin/python3", "-c", kNibabelView, path});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // Cut before the 4-byte extension field, because nibabel's header block ends there. Equal
        // sums mean that nibabel read exactly the header bytes in the file.
        const std::string headerBytes(bytes.begin(), bytes.begin() + (two ? 540 : 348));
        const std::string want = std::string("class ") + (two ? "Nifti2Image" : "Nifti1Image") + "\n" +
                                 "magic " + (two ? "n+2" : "n+1") + "\n" +
                                 "shape 7 5 3 2\n"
                                 "dtype int16\n"
                                 "zooms 0.00025 0.00025 0.0015 0.005\n"
                                 "units mm unknown\n"
                                 "offset " + (two ? "544" : "352") + "\n"
                                 "slope 0.0 0.0\n"
                                 "cal -20 900\n"
                                 "slice_duration 0.005\n"
                                 "voxels " + kdtest::sha256Hex(expected) + "\n" +
                                 "header " + kdtest::sha256Hex(headerBytes.data(), headerBytes.size()) + "\n";
        EXPECT_EQ(run.out, want);
        if (two)
            continue;  // the NIfTI tools below check NIfTI-1 headers only
        // Each tool is looked for separately, so having one without the other still gives part of
        // the check. The verdict is taken from the printed text, which is also shown on failure.
        if (haveTool("/usr/bin/nifti_tool")) {
            const kdtest::ChildRun check = kdtest::runChild({"/usr/bin/nifti_tool", "-check_hdr", "-infiles", path});
            EXPECT_NE(check.out.find("header IS GOOD"), std::string::npos) << check.out;
        }
        if (haveTool("/usr/bin/nib-nifti-dx")) {
            const kdtest::ChildRun dx = kdtest::runChild({"/usr/bin/nib-nifti-dx", path});
            EXPECT_NE(dx.out.find("is clean"), std::string::npos) << dx.out;
        }
    }
}
