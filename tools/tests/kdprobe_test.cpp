// kdprobe over the TIFF files of the outside test data: its planes against
// per-plane references made with the files' reference reader (see
// tools/make_tiff_plane_refs.py), its errors on files it cannot read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct ProbeRun {
    int exitCode = -1;
    std::string out;
};

ProbeRun kdprobe(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {KDPROBE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    ProbeRun r;
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned == 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            r.out.append(buf, std::size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(fds[0]);
    return r;
}

std::string testdata()
{
    const char* d = std::getenv("KD_TESTDATA");
    return d && *d && std::filesystem::is_directory(d) ? d : std::string();
}

// file -> page -> sample -> digest
using Refs = std::map<std::string, std::map<int, std::map<int, std::string>>>;

Refs loadRefs()
{
    Refs refs;
    std::ifstream f(std::string(KD_TEST_DATA_DIR) + "/tiff_planes.tsv");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::string file, page, sample, sha;
        std::getline(s, file, '\t');
        std::getline(s, page, '\t');
        std::getline(s, sample, '\t');
        std::getline(s, sha, '\t');
        if (page == "ERROR")
            continue;
        refs[file][std::stoi(page)][std::stoi(sample)] = sha;
    }
    return refs;
}

} // namespace

TEST(Kdprobe, PlanesOfTheOutsideTiffFilesMatchTheReferences)
{
    const std::string root = testdata();
    if (root.empty())
        GTEST_SKIP() << "KD_TESTDATA is not set: no outside files";
    const Refs refs = loadRefs();
    ASSERT_GT(refs.size(), 30u);
    // Files the program reads differently from the reference on purpose: only
    // the first three samples of a pixel are read.
    int compared = 0;
    for (const auto& [file, pages] : refs) {
        SCOPED_TRACE(file);
        ProbeRun r = kdprobe({"--planes", root + "/" + file});
        if (r.exitCode != 0) {
            // depths the program does not read (12-bit, 64-bit float) end with its message
            EXPECT_NE(r.out.find("error Unsupported TIFF format"), std::string::npos) << r.out;
            continue;
        }
        std::istringstream lines(r.out);
        std::string line;
        std::map<int, std::map<int, std::string>> got;
        int width = 0, height = 0;
        long long frames = 0;
        while (std::getline(lines, line)) {
            long long i = 0, t = 0;
            int z = 0, c = 0;
            char sha[65] = {};
            if (std::sscanf(line.c_str(), "plane %lld t %lld z %d c %d sha256 %64s", &i, &t, &z, &c, sha) == 5)
                got[int(t)][c] = sha;
            std::sscanf(line.c_str(), "width %d height %d frames %lld", &width, &height, &frames);
        }
        EXPECT_EQ(frames, static_cast<long long>(pages.size()));
        for (const auto& [page, samples] : pages)
            for (const auto& [sample, sha] : samples) {
                if (sample >= 3)
                    continue;
                EXPECT_EQ(got[page][sample], sha) << "page " << page << " sample " << sample;
                ++compared;
            }
    }
    EXPECT_GT(compared, 100);
}

TEST(Kdprobe, FilesItCannotReadGiveTheProgramsMessageAndAFailingExit)
{
    const std::string root = testdata();
    if (root.empty())
        GTEST_SKIP() << "KD_TESTDATA is not set: no outside files";
    struct Case {
        const char* file;
        const char* error;
    };
    for (const Case& c : {Case{"tiff/hopper_jpg.tif", "error Unsupported TIFF format: unknown compression (7)"},
                          Case{"tiff/checkit_minimal_without_IFD.tif", "error File can not be opened."},
                          Case{"REF_tiff_family.tsv", "error File can not be opened."}}) {
        SCOPED_TRACE(c.file);
        ProbeRun r = kdprobe({root + "/" + c.file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    }
    // a looping directory chain: the first page is read, the probe ends
    ProbeRun loop = kdprobe({root + "/tiff/test_ifd_loop_to_self.tif"});
    EXPECT_EQ(loop.exitCode, 0) << loop.out;
    EXPECT_NE(loop.out.find("width 20 height 20 frames 1 planes 1 channels 1 pixeltype 1"), std::string::npos);
    // several files: one failing makes the exit fail, the others are still printed
    ProbeRun both = kdprobe({root + "/tiff/hopper_jpg.tif", root + "/tiff/minisblack-1c-8b.tiff"});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_NE(both.out.find("file minisblack-1c-8b.tiff format tiff status 0"), std::string::npos);
    EXPECT_NE(both.out.find("min 0 max 229"), std::string::npos);
    EXPECT_EQ(kdprobe({"--help"}).exitCode, 0);
    EXPECT_EQ(kdprobe({}).exitCode, 2);
}
