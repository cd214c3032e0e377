// Acquisition sources: the names of the source codes, the settings text built
// from the source's parameter block, and the margins of a legacy camera.
#include <bit>
#include <cstring>

#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/live/princetonSettings.h"

// Codes without a case, such as 4, 5 and 10, give "unknown". Codes 16 and 22 share a name, and
// acquisitionSettingsText decodes their blocks alike.
std::string BioImage::cameraTypeName(std::int32_t code) const
{
    switch (code) {
    case 1: return "PVCAM";
    case 2: return "NU200";
    case 3: return "Apple AV Capture";
    case 6: return "Princeton";
    case 7: return "Sensicam";
    case 8: return "Princeton(old)";
    case 9: return "Scion";
    case 11: return "ORCA";
    case 12: return "DCAM";
    case 13: return "OpenFluoview";
    case 14: return "QCAM";
    case 15: return "SCION IEEE";
    case 16: return "AOD-2P";
    case 17: return "Prosilica(old)";
    case 18: return "Prosilica(old 2)";
    case 19: return "Prosilica";
    case 20: return "DC1394";
    case 21: return "Mirror-2P";
    case 22: return "AOD-2P";
    case 23: return "VimbaX";
    case 100: return "dummy camera";
    default: return "unknown";
    }
}

namespace {

// Reads values of the parameter block, byte-swapping those of a big-endian file
// unless the field is always stored in native order.
struct BlockReader {
    const std::uint8_t* b;
    bool swap;
    // Builds the value byte by byte, so the offset needs no alignment and the machine's own order
    // does not matter. Bytes 12 34 (hex) give 0x1234 when swapped and 0x3412 otherwise; native
    // therefore means lowest byte first.
    std::uint32_t raw(int at, int n, bool native) const
    {
        std::uint32_t v = 0;
        if (swap && !native)
            for (int i = 0; i < n; ++i)
                v = (v << 8) | b[at + i];
        else
            for (int i = n - 1; i >= 0; --i)
                v = (v << 8) | b[at + i];
        return v;
    }
    // The cast to 16 bits restores the sign: 0xFFFF reads as -1 here and as 65535 through u16.
    int i16(int at, bool native = false) const { return std::int16_t(raw(at, 2, native)); }
    unsigned u16(int at, bool native = false) const { return std::uint16_t(raw(at, 2, native)); }
    std::int32_t i32(int at, bool native = false) const { return std::int32_t(raw(at, 4, native)); }
    std::uint32_t u32(int at, bool native = false) const { return raw(at, 4, native); }
    float f32(int at, bool native = false) const
    {
        const std::uint32_t v = raw(at, 4, native);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // Takes the low word first and has no swap, so it suits only fields that are stored in native
    // order.
    double f64(int at) const
    {
        const std::uint64_t v = std::uint64_t(raw(at, 4, true)) | std::uint64_t(raw(at + 4, 4, true)) << 32;
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    // The field may fill its room without a terminating zero, so the length is bounded by room.
    std::string text(int at, int room) const
    {
        const char* s = reinterpret_cast<const char*>(b + at);
        return std::string(s, strnlen(s, std::size_t(room)));
    }
};

// Appends a non-empty piece, with the separator between pieces.
void add(std::string& t, const std::string& piece, const std::string& sep)
{
    if (piece.empty())
        return;
    if (!t.empty() && !sep.empty())
        t += sep;
    t += piece;
}

} // namespace

// Decodes the parameter block by sourceType, since the same offsets hold different fields for each
// source. Pieces go through add, which places the separators between them; inside a piece the
// separator is passed to the format as s. A source without a case yields just the general gain and
// offset, or an empty text when neither is flagged.
std::string BioImage::acquisitionSettingsText(bool detailed, const std::string& sep) const
{
    const BlockReader r{acqParams, !isIntel};
    const char* s = sep.c_str();
    std::string t;
    if (sourceType == 1) {
        // Nanoseconds per pixel, shown as a rate: 100 gives 1000.0 / 100, printed as 10.000MHz.
        const unsigned ns = r.u16(52);
        add(t,
            stringf("PVCAM %s%@SpeedIndex:%d%@%.3fMHz%@%dbits%@Gain:%d", r.text(0, 17).c_str(), s, r.i16(50), s,
                    1000.0 / ns, s, int(acqParams[56]), s, r.i16(48)),
            sep);
        // Bit 0 tells frame transfer, shown in the detailed text; bit 2 tells that the
        // multiplication gain at byte 24 is to be shown.
        const unsigned flags = r.u16(22);
        if (flags & 4)
            add(t, stringf("MultiGain:%d", int(r.u16(24))), sep);
        if (detailed) {
            add(t,
                stringf("frame-transfer:%s%@MPP:%s%@wellCapacity:%d%@serialPrescan:%d%@serialPostscan:%d%@"
                        "serialPixelSize:%d%@serialPixelDistance:%d%@parallelPrerow:%d%@parallelPostrow:%d%@"
                        "parallelPixelSize:%d%@parallelPixelDistance:%d%@pixelConvTime:%dns",
                        (flags & 1) ? "capable" : "incapable", s, r.i16(18) ? "capable" : "incapable", s, r.i32(26),
                        s, int(r.u16(32)), s, int(r.u16(34)), s, int(r.u16(36)), s, int(r.u16(38)), s,
                        int(r.u16(40)), s, int(r.u16(42)), s, int(r.u16(44)), s, int(r.u16(46)), s, int(ns)),
                sep);
            // Appended directly with its own leading separator, which is right because the first
            // piece has already made the text non-empty.
            t += stringf("%@shutterOpenDelay:%d%@shutterCloseDelay:%d%@A/Dstart:%s%@checkExposeTTL:%s", s, r.i32(92),
                         s, r.i32(96), s, (acqParams[102] & 1) ? "sync" : "no-sync", s, r.i16(104) ? "yes" : "no");
        }
        // Must return before the general part below: this source keeps its shutter delays at bytes
        // 92 and 96, where the others have gain and offset.
        return t;
    }
    // Bits 0 and 2 say that gain and offset are present, bits 1 and 3 that they were automatic.
    // Flags 7 with values 12 and 3 give "gain: 12(auto)" and "offset: 3". The fields are native
    // even in a big-endian file.
    const unsigned flags = r.u16(88, true);
    if (flags & 1)
        add(t, stringf("gain: %d%s", int(r.f32(92, true)), (flags & 2) ? "(auto)" : ""), sep);
    if (flags & 4)
        add(t, stringf("offset: %d%s", int(r.f32(96, true)), (flags & 8) ? "(auto)" : ""), sep);
    switch (sourceType) {
    case 2: add(t, stringf("NU200 Gain: %d", r.i16(0) ? 4 : 1), sep); break;
    case 6:
        add(t,
            stringf("Princeton %@%@rev:%d %@ %s", princetonControllerName(r.i16(4)).c_str(), s, r.i32(6),
                    princetonCcdName(r.i16(10)).c_str(), r.i16(2) ? "fastAD" : "slowAD"),
            sep);
        if (detailed) {
            // The controller record starts at the camera-type word, 4 bytes before the block.
            std::uint8_t record[kPrincetonRecordBytes] = {};
            // Block byte n lands at record byte n + 4; the first four bytes of the record stay
            // zero.
            std::memcpy(record + 4, acqParams, kPrincetonRecordBytes - 4);
            // The second argument is true when the file's byte order equals this machine's, so a
            // big-endian file gives false on a little-endian machine.
            t += princetonSettingsText(record, isIntel == (std::endian::native == std::endian::little));
        }
        break;
    // The older record lies differently from that of source 6: the controller code is at byte 0
    // instead of 4 and the CCD code at 4 instead of 10. Temperatures and speed appear in the
    // detailed text only.
    case 8: {
        const std::string gain = stringf("%d", r.i16(16)), speed = stringf("speed %d", r.i16(12));
        if (!detailed)
            add(t,
                stringf("%@ %@%@gain:%@", princetonControllerName(r.i16(0)).c_str(), princetonCcdName(r.i16(4)).c_str(),
                        s, gain.c_str()),
                sep);
        else
            add(t,
                stringf("%@ rev%d %@%@gain:%@%@temp(set %.0fC˚,actual %.0fC˚)%@%@",
                        princetonControllerName(r.i16(0)).c_str(), r.i16(2), princetonCcdName(r.i16(4)).c_str(), s,
                        gain.c_str(), s, double(r.i16(6)), double(r.i16(8)), s, speed.c_str()),
                sep);
        break;
    }
    case 11:
        // Byte 4 tells the Orca2 from the plain model. For an Orca2, byte 6 picks the scan mode
        // and with it the place of the gain: byte 8 for slow scan, byte 0 for high scan.
        if (r.i16(4))
            add(t,
                r.i16(6) ? stringf("Orca2 %s%@gain:%d", "slowScan", s, int(r.u16(8)))
                         : stringf("Orca2 %s%@gain:%d", "highScan", s, int(r.u16(0))),
                sep);
        else
            add(t, stringf("Orca%@gain:%d%@offset:%d", s, int(r.u16(0)), s, int(r.u16(2))), sep);
        break;
    case 12:
        add(t, "DCAM", sep);
        // Negative gain or offset values are left out, while zero is shown.
        if (r.i16(2) >= 0)
            add(t, stringf("gain:%d", r.i16(2)), sep);
        if (r.i16(4) >= 0)
            add(t, stringf("offset:%d", r.i16(4)), sep);
        // The EM gain at byte 14 is shown only while the word at byte 12 is 2.
        if (r.i16(12) == 2)
            add(t, stringf("EMgain:%d", r.i16(14)), sep);
        if (r.i16(16) >= 1)
            add(t, stringf("photonMode:%d", r.i16(16)), sep);
        break;
    case 14: {
        static const char* speeds[] = {"20", "10", "5", "2.5"};
        // The code comes from the file, so it is range-checked before it indexes the table: 2
        // gives "5", 7 gives "--". The gain is stored in millionths, so 1500000 prints as 1.5.
        const std::int32_t code = r.i32(8);
        add(t,
            stringf("QCam%@gain:%.1f%@offset:%d%@speed %sMHz", s, r.u32(0) / 1000000.0, s, r.i32(4), s,
                    code >= 0 && code <= 3 ? speeds[code] : "--"),
            sep);
        break;
    }
    case 16:
    case 22: {
        add(t, stringf("mag %s%@AODtrans %d", r.i16(60) == 1 ? "high" : "low", s, r.i16(64)), sep);
        for (int i = 1; i <= 4; ++i) {
            // The four voltages lie at bytes 36, 40, 44 and 48. Values of zero or less are left
            // out, and the cast drops the fraction, so 599.9 prints as 599.
            const float hv = r.f32(32 + 4 * i);
            if (hv > 0)
                add(t, stringf("hv%d %ld", i, long(hv)), sep);
            if (detailed)
                // the converter gain is the float at byte 52 and the modulator frequency the int16 at 56
                add(t,
                    stringf("cfd (low %.1f, zc %.1f latch delay %d)%@sync (zc %.1f, holdoff %.1f, thres %.1f)%@"
                            "tac (range %.1f, ofs %.1f, low %.1f, high %.1f, gain %.1f)%@aom (freq %.1f, pow %.1f)%@"
                            "lambda %d%@pmt delay %g%@aod cutTm %.1f",
                            r.f32(0), r.f32(4), int(r.f32(78)), s, r.f32(8), r.f32(12), r.f32(16), s, r.f32(20),
                            r.f32(24), r.f32(28), r.f32(32), r.f32(52), s, double(r.i16(56)), double(r.i16(58)), s,
                            r.i16(62), s, r.f32(70), s, r.f32(74)),
                    sep);
        }
        break;
    }
    case 20:
        // These fields are read in native order whatever the file's byte order; the exposure time
        // is a double at byte 16.
        add(t,
            stringf("camera vender(%u) model(%u) videoMode(%d) autoGain(%s) exposeTime(%.2fms)", r.u32(0, true),
                    r.u32(4, true), r.i32(8, true), "-", r.f64(16)),
            sep);
        break;
    case 21: {
        const float dwell = r.f32(28, true);
        // The dwell time decides for both values: without a positive one the line interval is left
        // out too.
        if (dwell > 0)
            add(t, stringf("line dwell %.2f ms%@line interval %.2f ms", dwell, s, r.f32(32, true)), sep);
        add(t, stringf("AOMpow %ld", long(r.f32(0, true))), sep);
        // The labels follow the order of the gains in the block, from byte 4 for F1 to byte 24 for
        // dark, just before the dwell time at 28. Reordering them would mislabel the values.
        static const char* labels[] = {"F1", "F2", "ext1", "ext2", "ext3", "dark"};
        for (int i = 0; i < 6; ++i)
            if (const float g = r.f32(4 + 4 * i, true); g > 0)
                t += stringf("%@%s %.1f", s, labels[i], double(g));
        break;
    }
    default: break;
    }
    return t;
}

namespace {

// Whether the image comes from the legacy camera that leaves blank margins.
bool isLegacyCamera(const BioImage& im)
{
    // Only text is read through this reader, so the byte order is irrelevant and no swap is asked
    // for.
    const BlockReader r{im.acqParams, false};
    // The source code, the chip name at byte 0 and the camera name at byte 57 must all match
    // exactly; a chip name alone is not enough.
    return im.sourceType == 1 && r.text(0, 17) == "EEV37" && r.text(57, 31) == "PXL CCD Camera on SCSI";
}

} // namespace

// Both margins are worked out from the block on each call and are 0 for every other camera, so
// callers can subtract them without a test of their own.
int BioImage::legacyBlankRows() const { return isLegacyCamera(*this) ? 2 : 0; }
int BioImage::legacyBlankColumns() const { return isLegacyCamera(*this) ? 1 : 0; }
