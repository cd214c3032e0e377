// The image command dispatcher: every row of the menu validation, the
// commands an image answers itself and the export submenu it fills.
#include <QMenu>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/ImageCommands.h"
#include "image/document/ImageOptionFlags.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/tests/KeptState.h"

namespace {

// A menu item that records what the image writes to it: enabled, checked and tip can be read back
// afterwards. The other getters return fixed values and their setters drop what they are given, so
// nothing may depend on a title or a submenu here.
class Item : public kv::host::MenuItem {
public:
    long tag() const override { return tag_; }
    void setTag(long t) override { tag_ = t; }
    std::string title() const override { return {}; }
    void setTitle(const std::string&) override {}
    std::string action() const override { return "menuAction:"; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    bool isChecked() const override { return checked; }
    void setChecked(bool on) override { checked = on; }
    std::string keyEquivalent() const override { return {}; }
    unsigned keyModifiers() const override { return 0; }
    kv::host::Menu* submenu() const override { return nullptr; }
    void setSubmenu(kv::host::Menu*) override {}
    kv::host::Menu* menu() const override { return nullptr; }
    bool isSeparator() const override { return false; }
    std::string toolTip() const override { return tip; }
    void setToolTip(const std::string& t) override { tip = t; }
    long tag_ = 0;
    bool enabled = true;
    // An int rather than a bool, so that a third state fits: setChecked() stores 0 or 1, and -1
    // survives where the handler leaves the mark alone. Compare this field in tests, since
    // isChecked() turns -1 into true.
    int checked = -1;  // -1: never set
    std::string tip;
};

// Has no content; it exists to make the openGL member of an image non-null for the 31150 row.
struct Companion : BioImage::OwnedPart {};

// A loaded one-channel, one-frame, one-plane 8-bit image of 8 x 8 pixels.
std::unique_ptr<BioImage> image(int channels = 1, int frames = 1, int planes = 1, std::int32_t type = kPixelU8)
{
    auto im = std::make_unique<BioImage>(type);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_EQ(im->setupFormat({1, 1}, type, 8, 8, channels, frames, planes), 0);
    return im;
}

// Asks the image about one menu tag, as menu validation does, and returns its answer. In these
// tests 0 means the item is available, 1 that it is disabled, and 270 that the image passes the
// question on.
int query(BioImage& im, long tag, Item* item)
{
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = tag;
    q.objectRef = item;
    return im.handleMessage(&q);
}

// The options are static and outlive the image that was used to set them. A flag that a case
// switches on must be listed here, or it stays on for the cases after it.
void resetOptions()
{
    for (auto f : {ImageOptionFlags::SaveBackParameters, ImageOptionFlags::KeepParamsAmongSegments,
                   ImageOptionFlags::KeepAllParams, ImageOptionFlags::KeepDisplayRange,
                   ImageOptionFlags::KeepWindowPosition, ImageOptionFlags::KeepMask,
                   ImageOptionFlags::KeepBackgroundRatioCa, ImageOptionFlags::MouseCursorShapeFixed})
        ImageOptionFlags::set(f, false);
}

} // namespace

// Builds a table of image states with the answer and check mark expected for a tag, then runs the
// rows one after another from the same starting state. Several rows may share a tag, one for each
// state that matters.
TEST(ImageCommandTable, EveryValidationRowAnswersAndChecks)
{
    kv::qt::testing::app();
    OwnPrefs prefs;
    const std::string libraries = kdtest::testPath("libraries");
    std::filesystem::create_directories(libraries);
    // The content is plain text, which no loader would accept as a library, so the 31137 row can
    // succeed only by finding the file name.
    kdtest::writeFileBytes(libraries + "/libopencv_core.so", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const kdtest::KeptValue keptFolders{dynamicLibraryFolders};
    dynamicLibraryFolders = {libraries};

    using Setup = std::function<std::unique_ptr<BioImage>()>;
    // The setup is stored as a function and not as a finished image, because it may also change
    // options, preferences or static hooks. Those changes have to happen after the loop has reset
    // the shared state.
    struct Case {
        long tag;
        Setup setup;
        int answer;
        int checked;  // -1: the item's check mark is left alone
    };
    auto plain = [] { return image(); };
    auto unloaded = [] {
        auto im = image();
        im->setLoaded(false);
        return im;
    };
    auto twoChannels = [] { return image(2); };
    // The flag is set when the returned function runs, not when the table is built; otherwise the
    // reset before the case would clear it. The inner lambda copies f because the parameter is
    // gone by then.
    auto withFlag = [](ImageOptionFlags::Flag f) {
        return [f] {
            ImageOptionFlags::set(f, true);
            return image();
        };
    };
    // Turns the master option on, sets "all" as asked and sets f last. The order matters when f is
    // KeepAllParams itself: the last call leaves it on whatever was passed as all.
    auto keepMaster = [](bool all, ImageOptionFlags::Flag f) {
        return [all, f] {
            ImageOptionFlags::set(ImageOptionFlags::KeepParamsAmongSegments, true);
            ImageOptionFlags::set(ImageOptionFlags::KeepAllParams, all);
            ImageOptionFlags::set(f, true);
            return image();
        };
    };
    std::vector<Case> cases;
    // These commands need loaded pixels: the same image answers 0 when loaded and 1 after
    // setLoaded(false). Neither state touches the check mark.
    for (long tag : {30008, 30009, 30015, 30047, 31083, 31084, 31085, 31086, 31088, 31089, 31090, 31091}) {
        cases.push_back({tag, plain, 0, -1});
        cases.push_back({tag, unloaded, 1, -1});
    }
    for (long tag : {30027, 30048, 31012, 31013, 31017, 31018, 31024, 31025, 31049, 31081, 31092, 31103, 31104,
                     31107, 31108, 31113, 31125, 31129, 31136, 31140, 31160, 31195})
        cases.push_back({tag, plain, 0, -1});
    cases.push_back({31087, plain, 1, -1});
    // The hook is null unless a case installs one, and the row above shows that null disables the
    // command. The hook stays installed after the setup returns, so it is still there for the
    // query.
    cases.push_back({31087, [] {
                         BioImage::threeDViewFollowsFrames = [](const BioImage&) { return true; };
                         return image();
                     }, 0, -1});
    cases.push_back({30038, plain, 1, -1});
    cases.push_back({30038, [] {
                         auto im = image();
                         im->pushParamHistory();
                         return im;
                     }, 0, -1});
    // One history entry is enough for 30038 but not for 30039, which needs an entry after the
    // current position.
    cases.push_back({30039, [] {
                         auto im = image();
                         im->pushParamHistory();
                         return im;
                     }, 1, -1});
    // Two pushes with different zooms give entries 0 and 1. Position 0 leaves entry 1 ahead, so
    // 30039 becomes available.
    cases.push_back({30039, [] {
                         auto im = image();
                         im->pushParamHistory();
                         im->zoomPercent = 300;
                         im->pushParamHistory();
                         im->paramHistoryPosition = 0;  // stepped back once
                         return im;
                     }, 0, -1});
    cases.push_back({31015, plain, 0, 0});
    cases.push_back({31015, withFlag(ImageOptionFlags::MouseCursorShapeFixed), 0, 1});
    // With one channel the image does not disable this tag but passes it on, hence 270 and not 1.
    cases.push_back({31022, plain, 270, -1});
    cases.push_back({31022, twoChannels, 0, -1});
    cases.push_back({31028, withFlag(ImageOptionFlags::SaveBackParameters), 0, 1});
    cases.push_back({31097, plain, 0, 1});
    // The loop sets autoSeqLink to true before the setup, so the row above expects a check mark;
    // this setup overrides the preference afterwards and expects 0.
    cases.push_back({31097, [] {
                         Pref(kv::Value("autoSeqLink")).setValue(kv::Value(false));
                         return image();
                     }, 0, 0});
    // The answer and the mark are independent: the boundary preference is on, so the item is
    // checked even while a plain image leaves it disabled. Two sub-rectangles make it available.
    cases.push_back({31098, plain, 1, 1});
    cases.push_back({31098, [] {
                         auto im = image();
                         im->subRects.clear();
                         im->subRects.appendCopy(rectT<int>(0, 0, 4, 8));
                         im->subRects.appendCopy(rectT<int>(4, 0, 4, 8));
                         return im;
                     }, 0, 1});
    cases.push_back({31101, plain, 1, -1});
    cases.push_back({31101, [] {
                         auto im = image();
                         im->tilesX = 2;
                         im->tilesY = 1;
                         return im;
                     }, 0, -1});
    cases.push_back({31102, [] {
                         auto im = image();
                         im->overlayPreviousFrame = 1;
                         return im;
                     }, 0, 1});
    cases.push_back({31105, plain, 0, 0});
    cases.push_back({31118, [] {
                         BioImage::hasIntensityProfile = [](BioImage&) { return true; };
                         return image();
                     }, 0, 1});
    for (long tag : {31126, 31127}) {
        cases.push_back({tag, plain, 1, -1});
        cases.push_back({tag, twoChannels, 0, -1});
    }
    // One channel is refused; the accepted case has two channels and display mode 3.
    cases.push_back({31130, plain, 1, -1});
    cases.push_back({31130, [] {
                         auto im = image(2);
                         im->setDisplayMode(3, false);
                         return im;
                     }, 0, -1});
    // The reverse of the two tags before: one channel is accepted and two are refused. The next
    // test runs this command and finds the same condition there.
    cases.push_back({31131, plain, 0, -1});
    cases.push_back({31131, twoChannels, 1, -1});
    cases.push_back({31132, plain, 0, -1});
    cases.push_back({31132, [] { return image(1, 1, 1, kPixelFloat); }, 1, -1});
    cases.push_back({31133, plain, 1, -1});
    cases.push_back({31133, [] { return image(1, 1, 3); }, 0, -1});
    cases.push_back({31137, plain, 0, -1});  // the file is there; it is never loaded
    cases.push_back({31150, plain, 1, -1});
    cases.push_back({31150, [] {
                         auto im = image();
                         im->openGL = std::make_unique<Companion>();
                         return im;
                     }, 0, -1});
    cases.push_back({31196, withFlag(ImageOptionFlags::KeepParamsAmongSegments), 0, 1});
    // Disabled while the master option is off, as it is after the reset. With both options on it
    // is available and checked.
    cases.push_back({31197, plain, 1, 0});
    cases.push_back({31197, keepMaster(true, ImageOptionFlags::KeepAllParams), 0, 1});
    // Three states for each of the four options. For KeepMask, 31200 gives 1 and unchecked with
    // the master off, 0 and checked with the master on, and 1 but still checked once KeepAllParams
    // is on too.
    for (const auto& [tag, flag] : std::vector<std::pair<long, ImageOptionFlags::Flag>>{
             {31198, ImageOptionFlags::KeepDisplayRange},
             {31199, ImageOptionFlags::KeepWindowPosition},
             {31200, ImageOptionFlags::KeepMask},
             {31201, ImageOptionFlags::KeepBackgroundRatioCa}}) {
        cases.push_back({tag, withFlag(flag), 1, 0});              // master off: unchecked, disabled
        cases.push_back({tag, keepMaster(false, flag), 0, 1});
        cases.push_back({tag, keepMaster(true, flag), 1, 1});     // "All parameters" covers it
    }
    cases.push_back({31280, plain, 1, -1});
    cases.push_back({31280, [] {
                         auto im = image();
                         im->fixedPixelCount = 16;
                         return im;
                     }, 0, -1});

    for (const Case& c : cases) {
        // The resets must come before c.setup(), which changes this same shared state. Resetting
        // at the start of a turn also means a failed expectation in one row does not affect the
        // next.
        resetOptions();
        BioImage::threeDViewFollowsFrames = nullptr;
        BioImage::hasIntensityProfile = nullptr;
        Pref(kv::Value("autoSeqLink")).setValue(kv::Value(true));
        Pref(kv::Value("BioImage_showSubrectBoundary")).setValue(kv::Value(true));
        // Drained before the new image exists, so that work left on the main queue by earlier rows
        // or by the preference writes does not run in the middle of this case.
        kv::dispatch::drainMainQueue();
        std::unique_ptr<BioImage> im = c.setup();
        Item item;
        item.tag_ = c.tag;
        EXPECT_EQ(query(*im, c.tag, &item), c.answer) << c.tag;
        EXPECT_EQ(item.checked, c.checked) << c.tag;
    }
    // The loop resets before a case and not after it, so whatever the last one changed is undone
    // here for the tests that follow.
    resetOptions();
    BioImage::threeDViewFollowsFrames = nullptr;
    BioImage::hasIntensityProfile = nullptr;
}

// Covers answers that a table row cannot express: changes to the item's enabled state and tool
// tip, tags passed on, and commands that are carried out rather than queried.
TEST(ImageCommandTable, RowsWithSideEffectsOnTheItemAndThePassOn)
{
    kv::qt::testing::app();
    auto im = image();
    // The tag_ of the items in this test stays 0, so the answers can come only from the tag in
    // param1. For 31138 the answer is 0 and yet the handler itself switches the item off.
    Item disabled;
    EXPECT_EQ(query(*im, 31138, &disabled), 0);
    EXPECT_FALSE(disabled.enabled);

    Item stackReg;
    EXPECT_EQ(query(*im, 31153, &stackReg), 1);
    // rfind with position 0 matches at the very start or not at all, which makes this a test for a
    // prefix.
    EXPECT_EQ(stackReg.tip.rfind("ImageJ must be installed in the Applications folder. StackReg aligns", 0), 0u);
    auto stack = image(1, 3);
    // The same item is asked again, so the earlier hint about installing ImageJ has to be replaced
    // and not just left in place.
    EXPECT_EQ(query(*stack, 31153, &stackReg), 0);
    EXPECT_EQ(stackReg.tip.rfind("StackReg aligns stack of images using the StackReg plug-in of ImageJ", 0), 0u);
    EXPECT_NE(stackReg.tip.find("only changes the pixel shift information of each frame."), std::string::npos);

    // A tag the dispatcher does not know goes on to the window framework.
    Item unknown;
    EXPECT_EQ(query(*im, 31111, &unknown), 270);
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = 31111;
    // The same question through message() instead of handleMessage(): the 270 must still reach the
    // caller.
    EXPECT_EQ(im->message(&q), 270);

    // "Divide into F1/F2" of a two-channel image does nothing; a float image's
    // "reversed pixel value" is passed on.
    auto two = image(2);
    messageT split;
    // The command's own number as the code carries the command out; msgMenuQuery with the number
    // in param1 would only ask about it.
    split.code = 31131;
    EXPECT_EQ(two->handleMessage(&split), 0);
    auto floating = image(1, 1, 1, kPixelFloat);
    messageT reversed;
    reversed.code = 31132;
    EXPECT_EQ(floating->handleMessage(&reversed), 270);

    // The table takes the actions other modules add, keeping its guard.
    int split1 = 0;
    // The action added here still runs behind the row's condition: the two-channel image answers 0
    // and the counter stays 0, while the one-channel image raises it to 1.
    setImageCommandAction(31131, [&](BioImage&, messageT&) {
        ++split1;
        return 0;
    });
    EXPECT_EQ(two->handleMessage(&split), 0);
    EXPECT_EQ(split1, 0);
    EXPECT_EQ(im->handleMessage(&split), 0);
    EXPECT_EQ(split1, 1);
    // The table is shared and the action holds a reference to the local split1, so it must be
    // removed before this test returns.
    imageCommandTable()[31131].perform = nullptr;
}

// Sends each command twice, expecting its flag on and then off. A flag is therefore off again
// before the next command, so 31197 to 31201 are carried out with the master option off.
TEST(ImageCommandTable, TogglesFlipTheSharedOptions)
{
    auto im = image();
    resetOptions();
    for (const auto& [code, flag] : std::vector<std::pair<long, ImageOptionFlags::Flag>>{
             {31015, ImageOptionFlags::MouseCursorShapeFixed},
             {31028, ImageOptionFlags::SaveBackParameters},
             {31196, ImageOptionFlags::KeepParamsAmongSegments},
             {31197, ImageOptionFlags::KeepAllParams},
             {31198, ImageOptionFlags::KeepDisplayRange},
             {31199, ImageOptionFlags::KeepWindowPosition},
             {31200, ImageOptionFlags::KeepMask},
             {31201, ImageOptionFlags::KeepBackgroundRatioCa}}) {
        messageT m;
        m.code = code;
        EXPECT_EQ(im->handleMessage(&m), 0) << code;
        EXPECT_TRUE(ImageOptionFlags::isOn(flag)) << code;
        EXPECT_EQ(im->handleMessage(&m), 0) << code;
        EXPECT_FALSE(ImageOptionFlags::isOn(flag)) << code;
    }
    // Unlike the options above, mirroring belongs to the image: it changes a member and marks the
    // image as modified.
    messageT mirror;
    mirror.code = 31105;
    EXPECT_EQ(im->handleMessage(&mirror), 0);
    EXPECT_EQ(im->mirror, 1);
    EXPECT_TRUE(im->isModified());
}

TEST(ImageCommandTable, TheExportSubmenuListsTheImageExportsInOrder)
{
    kv::qt::testing::app();
    auto im = image();
    kv::qt::QtMenu menu("Export");
    // An item already in the menu, to show where the image puts its own: one goes in front of it
    // and eleven behind.
    menu.addItem("to Igor", "menuAction:", "", 30018, 0);
    messageT m;
    m.code = msgAddExportItems;
    m.objectRef = static_cast<kv::host::Menu*>(&menu);
    EXPECT_EQ(im->handleMessage(&m), 0);
    const std::vector<std::pair<std::string, long>> want = {
        {"Export Image format...", 30046},
        {"to Igor", 30018},
        {"Kelv Desk format...", 31083},
        {"TIFF...", 31084},
        {"Movie file...", 31086},
        {"3D Movie file...", 31087},
        {"binary...", 31085},
        {"to Fiji", 31091},
        {"to ImageJ", 31090},
        {"as .nii file...", 31088},
        {"reshape and create image windows or exort to .nii or .nrrd files", 31107},
        {"to Photoshop", 31089},
        {"Parameter file of this image segment (.kvprm)", 31017}};
    // ASSERT, because the loop runs to itemCount() and indexes want; a longer menu would read past
    // its end.
    ASSERT_EQ(menu.itemCount(), int(want.size()));
    for (int i = 0; i < menu.itemCount(); ++i) {
        EXPECT_EQ(menu.item(i)->title(), want[std::size_t(i)].first) << i;
        EXPECT_EQ(menu.item(i)->tag(), want[std::size_t(i)].second) << i;
        // Reads the text from the underlying QMenu as well, so that the wrapper's order and the
        // order on screen cannot differ unnoticed.
        EXPECT_EQ(menu.qmenu()->actions().at(i)->text().toStdString(), want[std::size_t(i)].first) << i;
    }
}

// The probe takes a bare library name and looks for it with .so added in dynamicLibraryFolders.
// The one-byte files here could not be loaded, so a true answer rests on the file being present.
TEST(OptionalLibraryProbe, FindsTheFileWithoutLoadingItAndRefusesPaths)
{
    const std::string folder = kdtest::testPath("probe");
    std::filesystem::create_directories(folder);
    kdtest::writeFileBytes(folder + "/libsomething_probe.so", {'x'});
    const kdtest::KeptValue keptFolders{dynamicLibraryFolders};
    dynamicLibraryFolders = {folder};
    EXPECT_TRUE(isDynamicLibraryAvailable("libsomething_probe"));
    EXPECT_FALSE(isDynamicLibraryAvailable("libnothing_probe"));
    // Seen from the probe folder this path leads back to the file that was just found, so false
    // can come only from refusing names that contain a path.
    EXPECT_FALSE(isDynamicLibraryAvailable("../probe/libsomething_probe"));
    // An answer holds for the folders it was looked for in, not for others.
    const std::string empty = kdtest::testPath("empty");
    std::filesystem::create_directories(empty);
    dynamicLibraryFolders = {empty};
    EXPECT_FALSE(isDynamicLibraryAvailable("libsomething_probe"));
    // This name was answered with false for the first folder; that answer must not be reused now
    // that the file exists in the second.
    kdtest::writeFileBytes(empty + "/libnothing_probe.so", {'x'});
    EXPECT_TRUE(isDynamicLibraryAvailable("libnothing_probe"));
}
