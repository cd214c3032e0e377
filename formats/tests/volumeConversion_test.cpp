// Whole files converted to NIfTI volumes: NRRD volumes through ITK's reader
// and writer (in the converter program), and CZI files plane by plane through
// the program's own NIfTI export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "formats/czi/BioImageZeissCZI.h"
#include "formats/czi/CziContainer.h"
#include "formats/czi/CziToNifti.h"
#include "formats/nifti/BioImageNii.h"
#include "formats/nifti/NrrdToNifti.h"
#include "formats/nifti/NrrdVolume.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// nibabel is optional: where it cannot be imported, the tests drop that comparison and keep the
// others. The interpreter's path is looked up first, so no child is started when it is absent.
bool haveNibabel()
{
    return fs::exists("/usr/bin/python3") &&
           kdtest::runChild({"/usr/bin/python3", "-c", "import nibabel"}).exitCode == 0;
}

// nibabel's view of a NIfTI file: "shape dtype sha256" of its voxels in file
// order (x fastest) as float32.
std::string nibabelView(const std::string& path)
{
    // The path goes in as an argument of the script, so it needs no quoting. The type is printed
    // as nibabel loads it, before the cast to float32, so a change of the stored type shows even
    // when the hash stays the same. A 6 x 4 x 3 file of 16-bit voxels gives "6 4 3 uint16" and
    // then the hash.
    const kdtest::ChildRun r = kdtest::runChild(
        {"/usr/bin/python3", "-c",
         "import sys, hashlib, numpy, nibabel\n"
         "im = nibabel.load(sys.argv[1]); d = numpy.asarray(im.dataobj)\n"
         "print(' '.join(str(s) for s in d.shape), d.dtype,"
         " hashlib.sha256(d.astype(numpy.float32).tobytes(order='F')).hexdigest())\n",
         path});
    std::string out = r.out;
    // print ends its line with a newline, which would spoil the comparison with a string built in
    // the test.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The voxels of every plane of an image's first frame and channel, as float32.
std::string floatSha(BioImage& im, int channel = 0)
{
    // The first factor is widened before the multiplication, so the product of width and height is
    // formed in 64 bits.
    const std::int64_t n = std::int64_t(im.subRect(0).s.x) * im.subRect(0).s.y;
    std::vector<float> all;
    for (std::int64_t z = 0; z < im.planeCount; ++z) {
        const void* p = im.frameData(0, channel, 0, z);
        if (!p)
            return {};
        for (std::int64_t i = 0; i < n; ++i)
            switch (im.pixelType_()) {
            // A float holds every 8-bit and 16-bit integer exactly, so an integer source and its
            // float conversion hash alike when no voxel was changed.
            case kPixelU8: all.push_back(float(static_cast<const std::uint8_t*>(p)[i])); break;
            case kPixelU16: all.push_back(float(static_cast<const std::uint16_t*>(p)[i])); break;
            case kPixelFloat: all.push_back(static_cast<const float*>(p)[i]); break;
            default: return {};
            }
    }
    return kdtest::sha256Hex(all.data(), all.size() * sizeof(float));
}

// Conversions write their result beside the source, so a sample is copied first and the sample
// folder gets no output files.
std::string copyInto(const kdtest::TempFolder& temp, const std::string& from, const std::string& name)
{
    const std::string to = temp.path(name);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

// Gray16 planes of w x h, z planes, channels and frames, each voxel its own value.
std::uint16_t cziValue(int c, int z, int t, int k) { return std::uint16_t(1000 * c + 100 * z + 10 * t + k); }

// ASSERT macros return from the function they stand in, which therefore has to be void. The blocks
// are added first, then the metadata, and close comes last. Channels vary fastest, then planes,
// then frames.
void writeCzi(const std::string& path, int w, int h, int planes, int channels, int frames)
{
    czi::Writer out;
    ASSERT_EQ(out.create(path), 0);
    for (int t = 0; t < frames; ++t)
        for (int z = 0; z < planes; ++z)
            for (int c = 0; c < channels; ++c) {
                czi::SubBlockInfo i;
                i.pixelType = czi::PixelType::Gray16;
                // The stored size equals the logical one, so each block is a full-resolution
                // plane, not a reduced copy.
                i.logicalRect = {0, 0, w, h};
                i.physicalWidth = w;
                i.physicalHeight = h;
                i.dimensions = {{'C', c, 1, 1, 0}, {'Z', z, 1, 1, 0}, {'T', t, 1, 1, 0}};
                std::vector<std::uint8_t> d;
                for (int k = 0; k < w * h; ++k) {
                    const std::uint16_t v = cziValue(c, z, t, k);
                    // The low byte goes first, as the samples are little-endian. Voxel 1 of
                    // channel 1, plane 1, frame 0 is 1000 + 100 + 1 = 1101, or 0x044D, stored as
                    // 4D 04.
                    d.push_back(std::uint8_t(v));
                    d.push_back(std::uint8_t(v >> 8));
                }
                ASSERT_EQ(out.addSubBlock(i, d), 0);
            }
    // CZI distances are in metres: 5e-7 is 0.5 micrometres across a pixel and 2e-6 is 2
    // micrometres between planes, the values the conversion test expects in the NIfTI files.
    ASSERT_EQ(out.writeMetadata("<ImageDocument><Metadata><Scaling><Items><Distance Id=\"X\"><Value>5e-7</Value>"
                                "</Distance><Distance Id=\"Z\"><Value>2e-6</Value></Distance></Items></Scaling>"
                                "</Metadata></ImageDocument>"),
              0);
    ASSERT_EQ(out.close(), 0);
}

} // namespace

TEST(NrrdToNifti, VolumesBecomeFloatNiftiBesideThemselves)
{
    KD_REQUIRE_TESTDATA(root);
    EXPECT_EQ(niftiPathForNrrd("/d/a.nrrd"), "/d/a.nii.gz");
    EXPECT_EQ(niftiPathForNrrd("/d/x.seg.nrrd"), "/d/x.seg.nii.gz");
    kdtest::TempFolder temp;
    const bool nibabel = haveNibabel();
    // integer and float sources, raw and gzip; x.seg.nrrd keeps its inner extension
    for (const char* name : {"brain3_uchar_raw.nrrd", "brain3_ushort_gzip_spacings.nrrd", "brain3_float_gzip.nrrd"}) {
        SCOPED_TRACE(name);
        // The copy is called, for example, x.seg.brain3_uchar_raw.nrrd, and its target
        // x.seg.brain3_uchar_raw.nii.gz: only the last extension is replaced.
        const std::string source = copyInto(temp, root + "/nrrd/" + name, std::string("x.seg.") + name);
        ASSERT_EQ(convertNrrdToNifti(source), 0) << lastErrorMessage();
        const std::string target = niftiPathForNrrd(source);
        ASSERT_TRUE(fs::is_regular_file(target));
        kvStatus st = -1;
        // The source is read again by the program's own NRRD reader. Its voxels are the reference
        // for the converted file, so the converter is not checked against itself.
        const auto nrrd = openNrrdImage(source, false, &st);
        ASSERT_TRUE(nrrd);
        BioImageNii nii;
        ASSERT_EQ(nii.openFile(target, nullptr), 0) << lastErrorMessage();
        // The output is float whatever the source holds, also for the unsigned char and unsigned
        // short volumes.
        EXPECT_EQ(nii.pixelType_(), kPixelFloat);
        EXPECT_EQ(nii.subRect(0).s.x, 181);
        EXPECT_EQ(nii.subRect(0).s.y, 217);
        EXPECT_EQ(nii.planeCount, 3);
        EXPECT_EQ(floatSha(nii), floatSha(*nrrd));
        if (nibabel)
            EXPECT_EQ(nibabelView(target), "181 217 3 float32 " + floatSha(*nrrd));
    }
    // nothing is left under a temporary name
    for (const auto& e : fs::directory_iterator(temp.dir()))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST(NrrdToNifti, FailuresLeaveNoFileKeepTheOldOneAndSayWhy)
{
    KD_REQUIRE_TESTDATA(root);
    kdtest::TempFolder temp;
    // a header without byte order for its float voxels, and a cut file: no output
    const std::string bad = temp.path("bad.nrrd");
    {
        // The header promises 100 x 100 x 100 floats, which is 4,000,000 bytes, and three follow.
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before the converter program opens it.
        std::ofstream(bad, std::ios::binary) << "NRRD0004\ntype: float\ndimension: 3\nsizes: 100 100 100\nencoding: "
                                                "raw\n\nabc";
    }
    storePendingText("");
    EXPECT_EQ(convertNrrdToNifti(bad), kStatusMessageStored);
    // rfind with position 0 can match only at the very start, so this tests that the message
    // begins with "error: ".
    EXPECT_EQ(lastErrorMessage().rfind("error: ", 0), 0u) << lastErrorMessage();
    EXPECT_FALSE(fs::exists(temp.path("bad.nii.gz")));
    // a failure keeps a file of the target's name that was there before
    const std::string old = temp.path("cut.nii.gz");
    { std::ofstream(old) << "kept"; }
    const std::string cut = temp.path("cut.nrrd");
    {
        std::ifstream in(root + "/nrrd/brain3_uchar_raw.nrrd", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The whole volume needs 181 x 217 x 3 = 117,831 bytes of raw voxels. Half of the file
        // cannot hold them, although its header still promises them all.
        std::ofstream(cut, std::ios::binary) << all.substr(0, all.size() / 2);
    }
    EXPECT_EQ(convertNrrdToNifti(cut), kStatusMessageStored);
    std::stringstream kept;
    // The old file is read back by content: a conversion that emptied or replaced it before
    // failing would leave the name in place and still be wrong.
    kept << std::ifstream(old).rdbuf();
    EXPECT_EQ(kept.str(), "kept");
    // ITK's 3-D reader: a 4-D volume with a direction-less axis is refused; a
    // 2-D image (a detached header here) becomes a volume of one plane
    EXPECT_EQ(convertNrrdToNifti(copyInto(temp, root + "/nrrd/example4.nrrd", "four.nrrd")), kStatusMessageStored);
    EXPECT_FALSE(fs::exists(temp.path("four.nii.gz")));
    // A detached header finds its voxels by file name, so the raw file must lie in the same folder
    // under its own name before the header is converted.
    copyInto(temp, root + "/nrrd/BrainProtonDensitySliceBorder20.raw", "BrainProtonDensitySliceBorder20.raw");
    const std::string flat =
        copyInto(temp, root + "/nrrd/BrainProtonDensitySliceBorder20.nhdr", "BrainProtonDensitySliceBorder20.nhdr");
    ASSERT_EQ(convertNrrdToNifti(flat), 0) << lastErrorMessage();
    BioImageNii nii;
    ASSERT_EQ(nii.openFile(temp.path("BrainProtonDensitySliceBorder20.nii.gz"), nullptr), 0);
    EXPECT_EQ(nii.subRect(0).s.x, 221);
    EXPECT_EQ(nii.subRect(0).s.y, 257);
    EXPECT_EQ(nii.planeCount, 1);
    // Directory iteration skips "." and "..", so a leading dot here can only belong to a temporary
    // file that a success or failure left behind.
    for (const auto& e : fs::directory_iterator(temp.dir()))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST(NrrdToNifti, DataFilesOutsideTheFolderAreRefusedBeforeTheConverterStarts)
{
    kdtest::TempFolder temp;
    // The headers go into a subfolder so that "../outside.raw" has a real file to reach. Both raw
    // files hold 480 bytes, exactly the 10 x 8 x 6 voxels the headers ask for, so a refusal can
    // only come from where the file lies, not from its size.
    fs::create_directories(temp.path("sub"));
    { std::ofstream(temp.path("outside.raw"), std::ios::binary) << std::string(480, 'x'); }
    { std::ofstream(temp.path("sub/inside.raw"), std::ios::binary) << std::string(480, 'y'); }
    // The link's own name is inside the folder and only its target is outside, so comparing the
    // names alone would let it through.
    fs::create_symlink(temp.path("outside.raw"), temp.path("sub/link.raw"));
    kdtest::NamedPipe fifo(temp.path("sub/fifo.raw"));
    ASSERT_TRUE(fifo.made());
    // Writes a detached header into the subfolder and returns its path. The cases differ only in
    // the data file they name.
    auto header = [&](const std::string& name, const std::string& dataFile) {
        const std::string path = temp.path("sub/" + name);
        std::ofstream(path, std::ios::binary) << "NRRD0004\ntype: unsigned char\ndimension: 3\nsizes: 10 8 6\n"
                                                 "encoding: raw\ndata file: "
                                              << dataFile << "\n";
        return path;
    };
    // The first three cases leave the folder by an absolute path, by a parent step and by a link.
    // The last two are the NRRD forms for more than one data file: a list, and a numbered pattern
    // that runs from slice001.raw to slice006.raw in steps of 1.
    const struct {
        const char* name;
        std::string dataFile;
        const char* cause;
    } cases[] = {
        {"etc.nrrd", "/etc/passwd", "lies outside the folder"},
        {"dotdot.nrrd", "../outside.raw", "lies outside the folder"},
        {"link.nrrd", "link.raw", "lies outside the folder"},
        {"fifo.nrrd", "fifo.raw", "it is a pipe, not a file"},
        {"missing.nrrd", "none.raw", "it does not exist"},
        {"list.nrrd", "LIST", "several data files"},
        {"series.nrrd", "slice%03d.raw 1 6 1", "several data files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = header(c.name, c.dataFile);
        storePendingText("");
        EXPECT_EQ(convertNrrdToNifti(path), kStatusMessageStored);
        // Only the telling part of the message is looked for, so each case is tied to its own
        // cause and not to the full wording.
        EXPECT_NE(lastErrorMessage().find(c.cause), std::string::npos) << lastErrorMessage();
        EXPECT_FALSE(fs::exists(niftiPathForNrrd(path)));
    }
    // a pipe named like a volume is no file to convert
    kdtest::NamedPipe pipe(temp.path("pipe.nrrd"));
    ASSERT_TRUE(pipe.made());
    EXPECT_EQ(convertNrrdToNifti(temp.path("pipe.nrrd")), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"pipe.nrrd\" cannot be opened: it is a pipe, not a file.");
    // a data file of the header's own folder converts; an abort ends the
    // converter and leaves nothing behind
    const std::string inside = header("inside.nrrd", "inside.raw");
    // The flag is already set when the conversion starts, so it has to end as cancelled. The same
    // source is then converted without the flag, which shows that the abort left nothing that
    // blocks a later run.
    const std::uint8_t abort = 1;
    EXPECT_EQ(convertNrrdToNifti(inside, kNrrdConversionSeconds, &abort), kStatusCancelled);
    EXPECT_FALSE(fs::exists(niftiPathForNrrd(inside)));
    ASSERT_EQ(convertNrrdToNifti(inside), 0) << lastErrorMessage();
    BioImageNii nii;
    ASSERT_EQ(nii.openFile(niftiPathForNrrd(inside), nullptr), 0);
    // Index 79 of plane 5 is voxel 5 x 80 + 79 = 479, the last of the 480. It must hold the code
    // of 'y' as a float, so the data was read to its end and neither shifted nor rescaled.
    EXPECT_EQ(static_cast<const float*>(nii.frameData(0, 0, 0, 5))[79], float('y'));
    for (const auto& e : fs::directory_iterator(temp.path("sub")))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST(CziToNifti, FilesConvertAtOnceWithTheirPlanesProgressAndFailures)
{
    kdtest::TempFolder temp;
    const std::string one = temp.path("one.czi"), two = temp.path("two.czi"), bad = temp.path("bad.czi");
    // The files differ in size, planes and channels: 6 x 4 with 3 planes and one channel, and 5 x
    // 3 with 2 planes and two channels. Mixed-up results would show.
    writeCzi(one, 6, 4, 3, 1, 1);
    writeCzi(two, 5, 3, 2, 2, 1);
    { std::ofstream(bad) << "not a CZI file"; }
    EXPECT_EQ(niftiPathForCzi("/d/a.b.czi", "nii"), "/d/a.b.nii");
    const bool nibabel = haveNibabel();

    for (const char* ext : {"nii", "nii.gz"}) {
        SCOPED_TRACE(ext);
        CziNiftiOptions options;
        options.extension = ext;
        // Progress arrives as fractions off the main thread, so it is summed in an atomic integer.
        // Each part is scaled by 1e6 and rounded by adding 0.5, and the sum is divided by 1e6
        // again below.
        std::atomic<std::int64_t> thousandths{0};
        // the run goes on off the main thread, which stays free for the images' notices
        std::vector<CziNiftiResult> results;
        // Set only after the results are assigned, so the loop below cannot end while the
        // conversion is still running.
        std::atomic<bool> done{false};
        std::thread run([&] {
            results = convertCziFilesToNifti({one, bad, two}, options, nullptr,
                                             [&](double part) { thousandths += std::int64_t(part * 1e6 + 0.5); });
            done = true;
        });
        // Joining at once would leave the main queue undrained for the whole run. The loop empties
        // it every millisecond until the worker has finished.
        while (!done) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The results vector has no lock of its own: the worker writes it, and it may be read only
        // after this join.
        run.join();
        // There is one result for each input, in input order, and the failed file keeps its place
        // at index 1. Its failure must not stop the file after it.
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].status, 0) << results[0].reason;
        EXPECT_NE(results[1].status, 0);
        EXPECT_EQ(results[2].status, 0) << results[2].reason;
        // the written files' shares fill two thirds of the bar
        EXPECT_NEAR(double(thousandths.load()) / 1e6, 2.0 / 3.0, 1e-3);
        const std::string summary = cziNiftiSummary(results);
        EXPECT_NE(summary.find("\"bad.czi\""), std::string::npos) << summary;
        // The summary names the file that failed and leaves out one that was converted.
        EXPECT_EQ(summary.find("one.czi"), std::string::npos) << summary;

        // each channel's file holds the planes the CZI reader gives
        struct Expect {
            // A file with one channel keeps its plain name. With several, each channel gets a file
            // of its own, numbered from 1 in the name while the reader counts from 0: two.ch2
            // holds channel 1.
            std::string file;
            const std::string* source;
            int channel, w, h, planes;
        } expects[] = {{temp.path(std::string("one.") + ext), &one, 0, 6, 4, 3},
                       {temp.path(std::string("two.ch1.") + ext), &two, 0, 5, 3, 2},
                       {temp.path(std::string("two.ch2.") + ext), &two, 1, 5, 3, 2}};
        for (const Expect& e : expects) {
            SCOPED_TRACE(e.file);
            BioImageNii nii;
            ASSERT_EQ(nii.openFile(e.file, nullptr), 0) << lastErrorMessage();
            EXPECT_EQ(nii.pixelType_(), kPixelU16);
            EXPECT_EQ(nii.subRect(0).s.x, e.w);
            EXPECT_EQ(nii.planeCount, e.planes);
            EXPECT_FLOAT_EQ(nii.scaleBar.pixelSizeUm, 0.5f);
            EXPECT_FLOAT_EQ(nii.zStepUm, 2.0f);
            BioImageZeissCZI reader;
            // A fresh reader opens the CZI file and supplies the reference planes for the
            // comparison.
            ASSERT_EQ(reader.initWithURL(*e.source), 0);
            std::vector<float> volume;
            for (int z = 0; z < e.planes; ++z) {
                std::vector<std::uint16_t> plane(std::size_t(e.w * e.h));
                reader.readPlane(plane.data(), 0, z, e.channel, reader.fullResolutionFrameRect());
                // The NIfTI file holds a single channel, so its channel index stays 0 while the
                // CZI reader above is asked for e.channel.
                const auto* got = static_cast<const std::uint16_t*>(nii.frameData(0, 0, 0, z));
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(kdtest::sha256Hex(got, plane.size() * 2), kdtest::sha256Hex(plane.data(), plane.size() * 2))
                    << "plane " << z;
                // Ties the reference to the numbers that were written, since the two readers could
                // otherwise agree on wrong voxels. For plane 1 of two.ch2 the value is 1000 + 100
                // + 0 + 1 = 1101.
                EXPECT_EQ(plane[1], cziValue(e.channel, z, 0, 1));
                volume.insert(volume.end(), plane.begin(), plane.end());
            }
            // The 16-bit type is kept here, unlike in the NRRD conversion. Only the hash is taken
            // over floats, so the planes were gathered in a float vector, in file order.
            if (nibabel)
                EXPECT_EQ(nibabelView(e.file), std::to_string(e.w) + " " + std::to_string(e.h) + " " +
                                                   std::to_string(e.planes) + " uint16 " +
                                                   kdtest::sha256Hex(volume.data(), volume.size() * sizeof(float)));
        }
    }
}

TEST(CziToNifti, AnAbortedFileLeavesNothingAndBinningBelowOneCountsAsOne)
{
    kdtest::TempFolder temp;
    const std::string one = temp.path("one.czi");
    writeCzi(one, 6, 4, 3, 1, 1);
    std::uint8_t abort = 1;
    // The options are left at their defaults, which write a file ending in .nii.gz, the name
    // looked for below.
    const CziNiftiResult aborted = convertCziToNifti(one, {}, &abort, {});
    EXPECT_EQ(aborted.status, kStatusCancelled);
    EXPECT_FALSE(fs::exists(temp.path("one.nii.gz")));
    EXPECT_NE(cziNiftiSummary({aborted}).find("aborted"), std::string::npos);

    CziNiftiOptions options;
    // The size of 6 x 4 checked below is that of the source, so a bin of 0 leaves the planes
    // unreduced.
    options.bin = 0;
    ASSERT_EQ(convertCziToNifti(one, options, nullptr, {}).status, 0);
    BioImageNii nii;
    ASSERT_EQ(nii.openFile(temp.path("one.nii.gz"), nullptr), 0);
    EXPECT_EQ(nii.subRect(0).s.x, 6);
    EXPECT_EQ(nii.subRect(0).s.y, 4);
}
