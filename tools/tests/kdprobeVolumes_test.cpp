// kdprobe over the NIfTI and NRRD volumes of the outside test data: voxel
// size, frame time and the digest of all voxels against the references.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

// Runs kdprobe as a child process and checks what it prints for volume files and for named pipes.
// The first test starts one probe per reference file and compares the size line, then the voxel
// size, frame time and digest. The second passes six pipes to a single probe and reads its
// refusals while it runs, in argument order.
TEST(KdprobeVolumes, VolumesPrintTheirVoxelSizeAndTheDigestOfTheirVoxels)
{
    KD_REQUIRE_TESTDATA(root);
    struct Case {
        const char* file;
        const char* size;  // "width .. pixeltype" line
        // Used as a regular expression, so a value may be left open: 2199.99\\d* takes further
        // digits, and \\S+ takes whatever frame time is printed.
        const char* volume;  // a pattern of the volume line
    } cases[] = {
        {"nifti/KmeansTest_T1RawSkullStrip.nii.gz", "width 128 height 128 frames 1 planes 62 channels 1 pixeltype 1",
         "volume pixelsize 2000 zstep 3000 frametime 1 sha256 "
         "086149f10444e987f2c7b405fe2cfee411a67858bb33b49adf6bc439b75ee056"},
        {"nifti/example_nifti2.nii.gz", "width 32 height 20 frames 2 planes 12 channels 1 pixeltype 3",
         "volume pixelsize 2000 zstep 2199.99\\d* frametime 2000000 sha256 "
         "fadeb3ec74c7bdf7d5a86e62b023f3180c82df76bc41a130396ba35fd385d937"},
        {"nifti/functional.nii", "width 17 height 21 frames 20 planes 3 channels 1 pixeltype 3",
         "volume pixelsize 4000 zstep 8000 frametime 2000 sha256 "
         "bc5d73de66b594cb9d76d61d76db06b4caadff434f44aa390cb5a1055e7b971e"},
        {"nrrd/brain3_ushort_gzip_spacings.nrrd", "width 181 height 217 frames 1 planes 3 channels 1 pixeltype 2",
         "volume pixelsize 0.5 zstep 2 frametime \\S+ sha256 "
         "d1cfb9c37a2ac7e6a37a3e66720a640c7a454973ecffae520180be4ed77b7e10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const kdtest::ChildRun run = kdtest::runChild({KDPROBE, root + "/" + c.file});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find(c.size), std::string::npos) << run.out;
        // The newlines on both sides make the pattern cover a whole line, so extra text after the
        // digest fails.
        EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("\n") + c.volume + "\n"))) << run.out;
    }
}

TEST(KdprobeVolumes, PipesNamedLikeFilesAreRefusedWithoutWaiting)
{
    kdtest::TempFolder temp;
    std::vector<std::string> argv = {KDPROBE, "--time-limit", "5"};
    // Declared after temp and before probe, so the pipes outlive the child and go before their
    // folder does.
    std::vector<std::unique_ptr<kdtest::NamedPipe>> pipes;
    for (const char* name : {"f.nii", "f.nii.gz", "f.nrrd", "f.tif", "f.edf", "f.ibw"}) {
        pipes.push_back(std::make_unique<kdtest::NamedPipe>(temp.path(name), 20));
        ASSERT_TRUE(pipes.back()->made());
        argv.push_back(temp.path(name));
    }
    kdtest::ChildProcess probe;
    ASSERT_TRUE(probe.start(argv));
    // Each file is answered at once; a probe that waited would be ended here.
    for (std::size_t i = 3; i < argv.size(); ++i) {
        // Paths start at index 3, after the program, --time-limit and 5; at i = 3 the name is
        // f.nii, which the message quotes without its folder.
        const std::string name = argv[i].substr(argv[i].rfind('/') + 1);
        const std::string line = probe.expect("error ", 30000);
        EXPECT_EQ(line, "error \"" + name + "\" cannot be opened: it is a pipe, not a file.");
    }
    // Refused files make the exit code 1, though the probe went through the whole list.
    EXPECT_EQ(probe.finish(30000), 1);
}
