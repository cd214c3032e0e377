// The Princeton camera controller names and settings text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/document/BioImage.h"
#include "image/live/princetonSettings.h"
#include "platform/byteOrder.h"

namespace {

// Only minBlk and numMinBlk are stored as 32 bits; record() cuts the other fields to 16, so a
// value outside that range would wrap.
struct Settings {
    int controller = 0, scanMode = 1, polarity = 0, shutter = 1, preopen = 0, internalDisabled = 0,
        disabledOpen = 0, timing = 1, cleans = 0, linesPerClean = 0, continuous = 0, minBlk = 0, numMinBlk = 0,
        cooling = 0, setTemp = 0;
};

// Bytes that no field covers stay zero. Among them are 14 and 15, where the last test puts the CCD
// code.
std::vector<std::uint8_t> record(const Settings& s, bool little)
{
    std::vector<std::uint8_t> r(kPrincetonRecordBytes, 0);
    // The cast wraps negatives: -20 is stored as 65516, so the text shows -20 only if the reader
    // takes the field as signed.
    auto w = [&](int at, int v) { kv::store16(r.data() + at, std::uint16_t(v), little); };
    w(8, s.controller);
    w(16, s.scanMode);
    w(18, s.polarity);
    w(20, s.shutter);
    w(22, s.preopen);
    w(24, s.internalDisabled);
    w(26, s.disabledOpen);
    w(28, s.timing);
    w(30, s.cleans);
    w(32, s.linesPerClean);
    w(34, s.continuous);
    // These two take four bytes each, which is why cooling follows at 44. In 16 bits the 70000
    // used below would come back as 4464.
    kv::store32(r.data() + 36, std::uint32_t(s.minBlk), little);
    kv::store32(r.data() + 40, std::uint32_t(s.numMinBlk), little);
    w(44, s.cooling);
    w(46, s.setTemp);
    return r;
}

} // namespace

TEST(PrincetonSettings, NameTablesAnswerUnknownOutsideTheirRange)
{
    const std::pair<int, const char*> controllers[] = {
        {0, "no-controller"}, {5, "PentaMax"}, {15, "ST133"}, {17, "ST133"}, {18, "Micormax(5MHz)"},
        {21, "Photometrics"}, {22, "unknown"}, {-1, "unknown"}};
    for (auto [i, name] : controllers)
        EXPECT_EQ(princetonControllerName(i), name) << i;
    // Unlike the controllers, -1 is a valid code here, so the range runs from -1 to 105 and the
    // neighbours -2 and 106 are unknown.
    const std::pair<int, const char*> ccds[] = {
        {-1, "custom"}, {0, "no-ccd-sensor"}, {4, "EEV-1152x1242"}, {27, ""}, {28, ""}, {32, ""}, {39, ""},
        {26, "EEV 512x512 frame transfer"}, {105, "EEV400x1340-back-frametransfer"}, {106, "unknown"},
        {-2, "unknown"}};
    for (auto [code, name] : ccds)
        EXPECT_EQ(princetonCcdName(code), name) << code;
}

TEST(PrincetonSettings, TextNamesEverySettingAndTheControllersOwnItems)
{
    // Each field differs from its default, so an item that is dropped or read from the wrong
    // offset changes the text.
    Settings penta;
    penta.controller = 5;
    penta.scanMode = 2;
    penta.polarity = 1;
    penta.shutter = 5;
    penta.preopen = 1;
    penta.internalDisabled = 1;
    penta.disabledOpen = 1;
    penta.timing = 26;
    penta.cleans = 3;
    penta.linesPerClean = 8;
    penta.continuous = 1;
    penta.minBlk = 70000;
    penta.numMinBlk = 12;
    penta.cooling = 1;
    // Set although the text expected for controller 5 leaves it out; the copy with controller 10
    // below must show it.
    penta.setTemp = -20;
    EXPECT_EQ(princetonSettingsText(record(penta, true).data(), true),
              " scanmode:frame-transfer edge-trigger-polarity:1 shutter:electronic shutter-preopen:yes"
              " internal-shutter:disabled shutter-disabled-open cooling:LN timing:sync-backplane(PTG)"
              " clean#:3 linesize-for-one-clean:8 continuous-cleaning:yes dcmpMinBlk:70000 dcmpNumMinBlk:12");
    Settings micromax = penta;
    micromax.controller = 10;
    EXPECT_EQ(princetonSettingsText(record(micromax, true).data(), true),
              princetonSettingsText(record(penta, true).data(), true) + " set-temp:-20");

    Settings other;  // ST138: no controller-specific items; out-of-table values
    other.controller = 3;
    // Both rows must give one text: scan modes 0 and 9 are not-used, shutters 7 and 0 and timings
    // 27 and 0 are unknown.
    for (auto [scan, shutter, timing] : {std::tuple{0, 7, 27}, std::tuple{9, 0, 0}}) {
        other.scanMode = scan;
        other.shutter = shutter;
        other.timing = timing;
        EXPECT_EQ(princetonSettingsText(record(other, true).data(), true),
                  " scanmode:not-used shutter:unknown shutter-preopen:no internal-shutter:enabled cooling:TE"
                  " timing:unknown clean#:0 linesize-for-one-clean:0 continuous-cleaning:no dcmpMinBlk:0"
                  " dcmpNumMinBlk:0");
    }
}

TEST(PrincetonSettings, ARecordInTheOtherByteOrderGivesTheSameText)
{
    Settings s;
    s.controller = 18;
    s.scanMode = 3;
    s.timing = 6;
    // Four different bytes expose any wrong order: reversed, the value reads 0x04030201.
    s.minBlk = 0x01020304;
    s.setTemp = -55;
    EXPECT_EQ(princetonSettingsText(record(s, false).data(), false),
              princetonSettingsText(record(s, true).data(), true));
    // Guards the check above, which would also pass if writer and reader both ignored the byte
    // order. Read the wrong way, scan mode 3 becomes 768.
    EXPECT_NE(princetonSettingsText(record(s, false).data(), true),
              princetonSettingsText(record(s, true).data(), true));
}

TEST(PrincetonSettings, ImagesOfThePrincetonCameraNameItsPartsAndShowTheSettingsInDetail)
{
    Settings s;
    s.controller = 10;
    s.scanMode = 1;
    s.timing = 2;
    s.setTemp = -30;
    // The qualifier is needed because the new variable already hides the function inside its own
    // initializer.
    const std::vector<std::uint8_t> record = ::record(s, true);
    BioImage image(2);
    image.sourceType = 6;
    image.isIntel = true;
    // acqParams starts at byte 4 of the record, so offsets here are 4 lower and the copy is 4
    // bytes shorter.
    std::memcpy(image.acqParams, record.data() + 4, kPrincetonRecordBytes - 4);
    // Must follow the copy, which would put zero back. This is record byte 14, and 4 selects the
    // EEV-1152x1242 expected below.
    kv::storeLE16(image.acqParams + 10, 4);  // the CCD code
    const std::string brief = image.acquisitionSettingsText(false, ",");
    EXPECT_NE(brief.find("Princeton Micromax(1MHz)"), std::string::npos) << brief;
    EXPECT_NE(brief.find("EEV-1152x1242"), std::string::npos) << brief;
    const std::string detailed = image.acquisitionSettingsText(true, ",");
    // The local record still has CCD code 0, so this equality also needs the settings text not to
    // depend on that code.
    EXPECT_EQ(detailed, brief + princetonSettingsText(record.data(), true));
    // The equality above would hold even for an empty settings text; this shows that the values
    // set here arrive.
    EXPECT_NE(detailed.find(" set-temp:-30"), std::string::npos);
}
