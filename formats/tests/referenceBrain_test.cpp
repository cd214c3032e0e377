// The reference-brain model: the warp and annotation volumes it accepts, the
// JSON region table, the region lookup through the warp and the arguments of
// the registration script. nibabel writes the NIfTI fixtures, Python's json
// module the tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/atlas/ReferenceBrain.h"
#include "formats/nifti/NrrdVolume.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// Annotation voxel (x, y, z) of the fixtures.
int annotationCode(int x, int y, int z) { return x + 64 * y + 3000 * z; }

// Writes the fixtures into dir with nibabel; false when it is missing.
bool writeFixtures(const std::string& dir)
{
    if (kdtest::runChild({"/usr/bin/python3", "-c", "import nibabel, numpy"}).exitCode != 0)
        return false;
    const char* script = R"(
import sys, json, numpy as np, nibabel as nb
d = sys.argv[1]
x, y, z = np.meshgrid(np.arange(64), np.arange(48), np.arange(8), indexing='ij')
nb.save(nb.Nifti1Image((x + 64 * y + 3000 * z).astype(np.uint16), np.eye(4)), d + '/annotation.nii.gz')
nb.save(nb.Nifti1Image((x + 64 * y).astype(np.float32), np.eye(4)), d + '/float.nii')
nb.save(nb.Nifti1Image((x + 64 * y + 3000 * z).astype(np.uint32), np.eye(4)), d + '/labels32.nii.gz')
def field(components):
    w = np.zeros((8, 6, 8, 1, components), dtype=np.float32)
    w[1, 2, 3, 0, :3] = (0.5, -1.25, 2.0)[:components]
    w[2, 2, 3, 0, 0] = 100.0  # moves far outside the annotation
    img = nb.Nifti1Image(w, np.eye(4))
    img.header.set_intent('vector')
    return img
nb.save(field(3), d + '/1Warp.nii.gz')
nb.save(field(2), d + '/twoComponents.nii.gz')
json.dump([[1, [255, 0, 0], 'CA1', 'Field CA1'], [2, [0, 0, 255], 'DG'],
           [7, '00ff00', 'TH', 'Thalamus', 'extra'], 'text', [0, [0, 0, 0], 'root', 'root']],
          open(d + '/regions.json', 'w'))
json.dump([[3, 'x', 'y']], open(d + '/none.json', 'w'))
)";
    const kdtest::ChildRun r = kdtest::runChild({"/usr/bin/python3", "-c", script, dir});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return r.exitCode == 0;
}

struct Atlas : ::testing::Test {
    std::string dir = kdtest::testPath("atlas");
    void SetUp() override
    {
        fs::create_directories(dir);
        if (!writeFixtures(dir))
            GTEST_SKIP() << "nibabel (python3-nibabel) is not installed";
    }
};

TEST_F(Atlas, AnnotationsOfTheirOwnTypeOnly)
{
    ReferenceBrain brain;
    EXPECT_EQ(brain.codeAt(10, 20, 3), 0);  // no annotation
    ASSERT_EQ(brain.openAnnotationImage(dir + "/annotation.nii.gz"), 0);
    EXPECT_EQ(brain.codeAt(10, 20, 3), annotationCode(10, 20, 3));
    // A float volume is no annotation: refused with a sentence, the previous one stays.
    EXPECT_EQ(brain.openAnnotationImage(dir + "/float.nii"), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "The annotation image \"" + dir +
                                      "/float.nii\" was not opened: a NIfTI annotation must hold unsigned 16-bit "
                                      "region codes.");
    EXPECT_EQ(brain.codeAt(10, 20, 3), annotationCode(10, 20, 3));
    EXPECT_EQ(*brain.param.get("annotationImageURL").asString(), dir + "/annotation.nii.gz");

    // Signed 32-bit NRRD annotations.
    std::vector<std::int32_t> codes(4 * 3 * 2);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = std::int32_t(100000 + i);
    const std::int32_t sizes[4] = {4, 3, 2, 1};
    const double spacing[3] = {1, 1, 1};
    ASSERT_EQ(writeNrrdFile(dir + "/annotation.nrrd", nrrdHeader<std::int32_t>(sizes, "raw", 1, spacing), codes.data(),
                            std::int64_t(codes.size() * 4), false),
              0);
    ASSERT_EQ(brain.openAnnotationImage(dir + "/annotation.nrrd"), 0);
    EXPECT_EQ(brain.codeAt(3, 2, 1), 100000 + 3 + 4 * 2 + 12);
    // Outside the annotation: 0, nothing read.
    for (auto [x, y, z] : {std::array<int, 3>{4, 0, 0}, {0, 3, 0}, {0, 0, 2}, {-1, 0, 0}})
        EXPECT_EQ(brain.codeAt(x, y, z), 0) << x << "," << y << "," << z;
    // Another ending clears the annotation and is remembered.
    EXPECT_EQ(brain.openAnnotationImage(dir + "/labels.tif"), 0);
    EXPECT_FALSE(brain.hasAnnotation());
    EXPECT_EQ(*brain.param.get("annotationImageURL").asString(), dir + "/labels.tif");
}

TEST_F(Atlas, TheWarpMovesTheLookupByBinTimesItsComponents)
{
    ReferenceBrain brain;
    ASSERT_EQ(brain.openAnnotationImage(dir + "/annotation.nii.gz"), 0);
    EXPECT_EQ(brain.openWarpFile(dir + "/twoComponents.nii.gz"), kStatusError);
    EXPECT_FALSE(brain.hasWarp());
    ASSERT_EQ(brain.openWarpFile(dir + "/1Warp.nii.gz"), 0);
    EXPECT_EQ(brain.bin(), 8);
    // (12, 20, 3) reads the field at (1, 2, 3): (0.5, -1.25, 2.0) moves it by (4, -10, 2).
    EXPECT_EQ(brain.codeAt(12, 20, 3), annotationCode(16, 10, 5));
    // A zero element leaves the position; one that moves it outside, or a
    // position outside the field, answers 0.
    EXPECT_EQ(brain.codeAt(9, 30, 1), annotationCode(9, 30, 1));
    EXPECT_EQ(brain.codeAt(16, 20, 3), 0);
    EXPECT_EQ(brain.codeAt(64, 0, 0), 0);
    EXPECT_EQ(brain.codeAt(0, 0, 8), 0);
    // A refused field keeps the one before.
    EXPECT_EQ(brain.openWarpFile(dir + "/twoComponents.nii.gz"), kStatusError);
    EXPECT_EQ(brain.codeAt(12, 20, 3), annotationCode(16, 10, 5));
    // A bin below 1 never divides: it counts as 1.
    brain.setBin(0);
    EXPECT_EQ(brain.bin(), 1);
    EXPECT_EQ(brain.codeAt(1, 2, 3), annotationCode(1, 0, 5));  // (1.5, 0.75, 5) truncated
}

TEST_F(Atlas, RegionRowsFromTheJsonTable)
{
    ReferenceBrain brain;
    EXPECT_FALSE(brain.setupAcronymTable(dir + "/none.json"));
    EXPECT_FALSE(brain.setupAcronymTable(dir + "/missing.json"));
    ASSERT_TRUE(brain.setupAcronymTable(dir + "/regions.json"));
    ASSERT_EQ(brain.regionRows.size(), 3u);
    const kv::Value& first = brain.regionRows.at(0);
    EXPECT_EQ(first.get("index").intValue(), 1);
    EXPECT_EQ(*first.get("acronym").asString(), "CA1");
    EXPECT_EQ(*first.get("fullname").asString(), "Field CA1");
    EXPECT_EQ(first.get("rgb").at(0).intValue(), 255);
    EXPECT_EQ(brain.regionRows.at(1).get("index").intValue(), 7);  // the three-value element is skipped
    brain.selectedRows = {2, 0};
    EXPECT_EQ(brain.selectedIndice(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(brain.setupAcronymTable(dir + "/none.json"));  // nothing changes
    EXPECT_EQ(brain.regionRows.size(), 3u);
}

TEST(RegistrationArguments, PathsStayWholeAndTheMaskIsOptional)
{
    const std::string tricky = "/data/it's $(rm -rf ~) `x`.nii";
    EXPECT_EQ(registrationArguments(tricky, "/tmp/m.nii", "/data/cell", ""),
              (std::vector<std::string>{"-d", "3", "-f", tricky, "-m", "/tmp/m.nii", "-o", "/data/cell", "-p", "f"}));
    const auto withMask = registrationArguments("r", "m", "p", "/tmp/m_mask.nii.gz");
    ASSERT_EQ(withMask.size(), 12u);
    EXPECT_EQ(withMask[10], "-x");
    EXPECT_EQ(withMask[11], "/tmp/m_mask.nii.gz");
}

} // namespace

// ---- the registration run, with fake scripts that write fixture outputs

#include <sys/stat.h>

#include "formats/atlas/RegistrationRun.h"
#include "foundation/Pref.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/dispatch.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

std::string writeScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// Serves the main queue (under whichever host the earlier tests left) until flag is set.
void waitFor(const bool& flag)
{
    for (int i = 0; i < 6000 && !flag; ++i) {
        kv::dispatch::drainMainQueue();
        kv::qt::testing::pumpEvents(5);
    }
    EXPECT_TRUE(flag) << "the run did not end within 30 s";
}

struct Registration : Atlas {
    PrefStore store;
    std::unique_ptr<SeqImageOffline> host;
    std::string hostDir = dir + "/host";
    void SetUp() override
    {
        Atlas::SetUp();
        if (IsSkipped())
            return;
        PrefStore::setCurrent(&store);
        fs::create_directories(hostDir);
        host = std::make_unique<SeqImageOffline>(false);
        ASSERT_EQ(host->setupFormat({1, 1}, kPixelU16, 64, 32, 1, 1, 3), 0);
        host->datafile = ElOpFile(hostDir + "/brain.tif");
    }
    void TearDown() override { PrefStore::setCurrent(nullptr); }
    void useScript(const std::string& body)
    {
        Pref(kv::Value("antsRegistrationScript")).setValue(kv::Value(writeScript(dir + "/fake.sh", body)));
        ASSERT_EQ(RegistrationRun::scriptPath(), dir + "/fake.sh");
    }
    RegistrationRun::Result runToEnd(RegistrationRun& run, kvStatus* started = nullptr)
    {
        RegistrationRun::Result result;
        bool ended = false;
        const kvStatus st = run.start(*host, dir + "/reference.nii", 8, [&](const RegistrationRun::Result& r) {
            result = r;
            ended = true;
        });
        if (started)
            *started = st;
        if (st == 0)
            waitFor(ended);
        return result;
    }
};

// Writes its arguments, then the outputs of a registration under the -o prefix.
const char* kGoodScript = R"sh(
out=""; moving=""
printf '%s\n' "$@" > "$(dirname "$0")/arguments.txt"
while [ $# -gt 0 ]; do case "$1" in -o) out="$2"; shift;; -m) moving="$2"; shift;; esac; shift; done
ls "$(dirname "$moving")" > "$(dirname "$0")/runFolder.txt"
cp "$(dirname "$0")/1Warp.nii.gz" "${out}1Warp.nii.gz"
cp "$(dirname "$0")/annotation.nii.gz" "${out}InverseWarped.nii.gz"
cp "$(dirname "$0")/annotation.nii.gz" "${out}1InverseWarp.nii.gz"
)sh";

TEST_F(Registration, TheRunExportsRunsAndOpensItsOutputsBesideTheHost)
{
    useScript(kGoodScript);
    RegistrationRun run;
    kvStatus started = -1;
    const RegistrationRun::Result r = runToEnd(run, &started);
    ASSERT_EQ(started, 0) << lastErrorMessage();
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.warpPath, hostDir + "/brain1Warp.nii");
    // Beside the host: the two inflated outputs only.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(hostDir))
        beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"brain1Warp.nii", "brainInverseWarped.nii"}));
    ReferenceBrain brain;
    EXPECT_EQ(brain.openWarpFile(r.warpPath), 0);
    EXPECT_EQ(brain.openInverseWarpedFile(r.inverseWarpedPath), 0);
    // The arguments: no mask option for a host without a mask; bin 8 exported 8 x 4 per plane.
    const std::string args(std::istreambuf_iterator<char>(std::ifstream(dir + "/arguments.txt").rdbuf()), {});
    EXPECT_EQ(args.find("-x"), std::string::npos) << args;
    EXPECT_EQ(args.rfind("-d\n3\n-f\n" + dir + "/reference.nii\n-m\n", 0), 0u) << args;
    const std::string folder = fs::path(args.substr(args.find("-m\n") + 3, args.find("\n-o") - args.find("-m\n") - 3))
                                   .parent_path()
                                   .string();
    EXPECT_FALSE(fs::exists(folder));  // the run folder, the exported volume with it, is gone
}

TEST_F(Registration, AFailingScriptSaysWhyAndChangesNothing)
{
    useScript("echo 'Registration failed: reference image not found' >&2\nexit 1\n");
    std::ofstream(hostDir + "/brain1Warp.nii") << "the old warp";
    RegistrationRun run;
    const RegistrationRun::Result r = runToEnd(run);
    EXPECT_EQ(r.status, kStatusMessageStored);
    EXPECT_NE(r.message.find("reference image not found"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("status 1"), std::string::npos) << r.message;
    EXPECT_EQ(kdtest::readFileBytes(hostDir + "/brain1Warp.nii").size(), 12u);

    // A script that writes a warp but no inverse-warped volume replaces nothing either.
    useScript("while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
              "cp \"$(dirname \"$0\")/1Warp.nii.gz\" \"${out}1Warp.nii.gz\"\n");
    RegistrationRun second;
    EXPECT_EQ(runToEnd(second).status, kStatusMessageStored);
    EXPECT_EQ(kdtest::readFileBytes(hostDir + "/brain1Warp.nii").size(), 12u);
}

TEST_F(Registration, RefusalsAndCancel)
{
    useScript(kGoodScript);
    RegistrationRun run;
    host->datafile = ElOpFile();
    kvStatus started = 0;
    runToEnd(run, &started);
    EXPECT_EQ(started, kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("no file"), std::string::npos);
    host->datafile = ElOpFile(hostDir + "/brain.tif");

    useScript("sleep 30\n");
    RegistrationRun slow;
    RegistrationRun::Result result;
    bool ended = false;
    ASSERT_EQ(slow.start(*host, dir + "/reference.nii", 8, [&](const RegistrationRun::Result& r) {
        result = r;
        ended = true;
    }), 0);
    EXPECT_TRUE(slow.running());
    slow.cancel();
    waitFor(ended);
    EXPECT_EQ(result.status, kStatusCancelled);
    EXPECT_TRUE(fs::is_empty(hostDir));
}

} // namespace

// ---- the window

#include <QImage>
#include <QTableWidget>

#include "formats/atlas/ReferenceBrainController.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/BioImageDependant.h"
#include "image/tests/DialogTesting.h"
#include "platform/alertHost.h"
#include "platform/canvas.h"
#include "platform/panels.h"
#include "platform/qt/qtCanvas.h"

namespace {

struct AtlasWindow : Atlas {
    PrefStore store;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* previousPanels = nullptr;
    std::unique_ptr<SeqImageOffline> host;
    void SetUp() override
    {
        Atlas::SetUp();
        if (IsSkipped())
            return;
        dialogtesting::installDialogHosts();
        PrefStore::setCurrent(&store);
        previousPanels = kv::PanelHost::setCurrent(&panels);
        host = std::make_unique<SeqImageOffline>(false);
        ASSERT_EQ(host->setupFormat({1, 1}, kPixelU16, 64, 48, 1, 1, 8), 0);
        const std::string title = "brain.tif";
        ASSERT_EQ(host->openImageWindow(true, &title, nullptr, false, 0, false), 0);
    }
    void TearDown() override
    {
        if (host) {
            if (ReferenceBrainController* w = ReferenceBrainController::of(*host))
                w->close();
            kv::qt::testing::pumpEvents(20);
            host->windowT::close();
        }
        kv::PanelHost::setCurrent(previousPanels);
        PrefStore::setCurrent(nullptr);
    }
    int open()
    {
        messageT m{31142};
        return host->message(&m);
    }
    // What the window draws over the whole 64 x 48 host when the host tells it of its drawing.
    QImage paintedOverlay(ReferenceBrainController& w)
    {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(Qt::black);
        kv::QtImageCanvas canvas(image);
        kv::CurrentCanvasScope current(canvas);
        messageT m{31093};
        m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(host.get())));
        m.object = kv::Value::dictionaryOf({{"sorcRectNobin", kv::Value(stringFromRect(rectT<double>(0, 0, 64, 48)))},
                                            {"destRect", kv::Value(stringFromRect(rectT<double>(0, 0, 64, 48)))}});
        w.message(&m);
        return image;
    }
};

TEST_F(AtlasWindow, WithoutAnAnnotationItAsksAndCancellingClosesIt)
{
    panels.cancel();
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_EQ(panels.seen()[0].message, "Annoation Image File (.nii, .nii.gz, )?");
    kv::qt::testing::pumpEvents(50);
    EXPECT_EQ(ReferenceBrainController::of(*host), nullptr);
}

// A label volume of another type is refused with its reason in an alert before the window goes.
TEST_F(AtlasWindow, ARefusedAnnotationIsSaidBeforeTheWindowCloses)
{
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    alerts.clear();
    panels.choose(dir + "/labels32.nii.gz");
    ASSERT_EQ(open(), 0);
    kv::qt::testing::pumpEvents(50);
    EXPECT_EQ(ReferenceBrainController::of(*host), nullptr);
    const auto shown = alerts.records();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.message.rfind("The annotation image \"" + dir + "/labels32.nii.gz\" was not opened", 0),
              0u)
        << shown[0].request.message;
    alerts.setEcho(true);
}

TEST_F(AtlasWindow, StoredFilesReopenAndAVanishedWarpIsForgotten)
{
    Pref(kv::Value("ReferenceBrain"))
        .setValue(kv::Value::dictionaryOf({{"annotationImageURL", kv::Value(dir + "/annotation.nii.gz")},
                                           {"warpURL", kv::Value(dir + "/gone1Warp.nii")},
                                           {"acronymArrayURL", kv::Value(dir + "/regions.json")}}));
    ASSERT_EQ(open(), 0);
    ReferenceBrainController* w = ReferenceBrainController::of(*host);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(panels.seen().empty());
    ASSERT_EQ(open(), 0);  // once per image
    EXPECT_EQ(ReferenceBrainController::of(*host), w);
    EXPECT_EQ(w->window()->title(), "Reference Brain: brain.tif");
    EXPECT_FALSE(w->model.param.contains("warpURL"));
    EXPECT_EQ(w->model.bin(), 8);
    EXPECT_EQ(w->model.codeAt(10, 20, 3), annotationCode(10, 20, 3));
    auto* table = dialogtesting::openDialog("ReferenceBrain")->findChild<QTableWidget*>("regionTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(2, 1)->text().toStdString(), "root");
    // Closing stores the parameters with the image; 31142 opens them again.
    w->close();
    kv::qt::testing::pumpEvents(20);
    EXPECT_TRUE(host->dependantParams.contains("ReferenceBrain"));
    Pref(kv::Value("ReferenceBrain")).setValue(kv::Value());
    ASSERT_EQ(open(), 0);
    ASSERT_NE(ReferenceBrainController::of(*host), nullptr);
    EXPECT_TRUE(ReferenceBrainController::of(*host)->model.hasAnnotation());
}

// Saved while its window is open, the image lists the window among its open
// ones with its files; the image read again opens it with them, asking nothing.
TEST_F(AtlasWindow, SavedOpenTheWindowReopensWithTheImageAndItsFiles)
{
    Pref(kv::Value("ReferenceBrain"))
        .setValue(kv::Value::dictionaryOf({{"annotationImageURL", kv::Value(dir + "/annotation.nii.gz")},
                                           {"acronymArrayURL", kv::Value(dir + "/regions.json")}}));
    ASSERT_EQ(open(), 0);
    ASSERT_NE(ReferenceBrainController::of(*host), nullptr);
    const kv::Value saved = host->openDependantArchives();
    ASSERT_NE(saved.find("ReferenceBrain"), nullptr);
    ReferenceBrainController::of(*host)->close();
    kv::qt::testing::pumpEvents(20);
    EXPECT_TRUE(host->openDependantArchives().find("ReferenceBrain") == nullptr);  // closed: not listed open
    Pref(kv::Value("ReferenceBrain")).setValue(kv::Value());  // only what the image keeps
    host->pendingArchive = kv::Value::dictionaryOf({{"dependants", saved}});
    host->restoreDependants();
    kv::qt::testing::pumpEvents(20);
    ReferenceBrainController* again = ReferenceBrainController::of(*host);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(panels.seen().empty());
    EXPECT_TRUE(again->model.hasAnnotation());
    EXPECT_EQ(again->model.regionRows.size(), 3u);
}

// A window of the image that only notes the messages it is sent.
struct NotingDependant : BioImageDependant {
    using BioImageDependant::BioImageDependant;
    std::string className() const override { return "NotingDependant"; }
    std::vector<std::int64_t> codes;
    int message(messageT* m) override
    {
        codes.push_back(m->code);
        return BioImageDependant::message(m);
    }
};

TEST_F(AtlasWindow, TheWindowGoingTellsTheImagesWindows)
{
    NotingDependant other(host.get(), nullptr, "none", "NotingDependant");
    kv::qt::testing::pumpEvents(20);  // filed with the image on the next turn
    ASSERT_EQ(host->dependants.count("NotingDependant"), 1u);
    Pref(kv::Value("ReferenceBrain"))
        .setValue(kv::Value::dictionaryOf({{"annotationImageURL", kv::Value(dir + "/annotation.nii.gz")}}));
    ASSERT_EQ(open(), 0);
    ReferenceBrainController::of(*host)->close();
    EXPECT_EQ(std::count(other.codes.begin(), other.codes.end(), 31313), 1);
    host->dependants.erase("NotingDependant");
}

TEST_F(AtlasWindow, SelectedRegionsPaintTheImageGreen)
{
    // An annotation whose codes are 1 on the left half and 7 on the right, 0 in row 0.
    std::vector<std::int32_t> codes(64 * 48 * 8);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                codes[std::size_t((z * 48 + y) * 64 + x)] = y == 0 ? 0 : x < 32 ? 1 : 7;
    const std::int32_t sizes[4] = {64, 48, 8, 1};
    const double spacing[3] = {1, 1, 1};
    ASSERT_EQ(writeNrrdFile(dir + "/codes.nrrd", nrrdHeader<std::int32_t>(sizes, "raw", 1, spacing), codes.data(),
                            std::int64_t(codes.size() * 4), false),
              0);
    Pref(kv::Value("ReferenceBrain"))
        .setValue(kv::Value::dictionaryOf({{"annotationImageURL", kv::Value(dir + "/codes.nrrd")},
                                           {"acronymArrayURL", kv::Value(dir + "/regions.json")}}));
    ASSERT_EQ(open(), 0);
    ReferenceBrainController* w = ReferenceBrainController::of(*host);
    ASSERT_NE(w, nullptr);
    auto paint = [&] { return paintedOverlay(*w); };
    auto green = [](const QImage& im, int x, int y) { return qGreen(im.pixel(x, y)) > 150 && qRed(im.pixel(x, y)) < 50; };
    QImage none = paint();
    EXPECT_FALSE(green(none, 10, 10));
    w->selectRows({1, 2});  // codes 7 and 0: the right half, never row 0
    QImage right = paint();
    EXPECT_FALSE(green(right, 10, 10));
    EXPECT_TRUE(green(right, 40, 10));
    EXPECT_FALSE(green(right, 40, 0));
    EXPECT_TRUE(green(right, 40, 47));
    EXPECT_EQ(w->model.selectedIndice(), (std::vector<int>{7, 0}));
}

// A picture whose file gives its print resolution (96 pixels per inch: 264.6 µm a
// pixel, as an RGB TIFF from a desktop program does) over an annotation written
// without units (nibabel's default): each pixel meets its annotation voxel, as the
// region lookup has it, and the selected region shows; before, the sizes shrank
// the annotation into the picture's first pixel and nothing was painted.
TEST_F(AtlasWindow, APrintResolutionOverAnAnnotationWithoutUnitsPaintsPixelForVoxel)
{
    host->scaleBar.pixelSizeUm = 264.583f;
    Pref(kv::Value("ReferenceBrain"))
        .setValue(kv::Value::dictionaryOf({{"annotationImageURL", kv::Value(dir + "/annotation.nii.gz")},
                                           {"acronymArrayURL", kv::Value(dir + "/regions.json")}}));
    ASSERT_EQ(open(), 0);
    ReferenceBrainController* w = ReferenceBrainController::of(*host);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->model.hasAnnotation());
    EXPECT_LE(w->model.annotation()->scaleBar.pixelSizeUm, 0.0f);
    w->selectRows({1});  // code 7: annotation voxel (7, 0) of plane 0
    const QImage image = paintedOverlay(*w);
    auto green = [&](int x, int y) { return qGreen(image.pixel(x, y)) > 150 && qRed(image.pixel(x, y)) < 50; };
    // The mask is drawn flipped into the view: annotation row 0 is the view's last row.
    int painted = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            painted += green(x, y) ? 1 : 0;
    EXPECT_EQ(painted, 1);
    EXPECT_TRUE(green(7, 0) || green(7, 47));
}

} // namespace
