// The choice among the TIFF classes, and the single-image open.
#include "formats/openTiffFile.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "element/ElOpNames.h"
#include "formats/BioImageTiff.h"
#include "formats/kv_tiff.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/log.h"

namespace {

TiffFormatDialogFactory& dialogFactory()
{
    static TiffFormatDialogFactory f;
    return f;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A stamp of a directory in seconds with its milliseconds; 0 without one.
double stampOf(const kv_tiff::Tiff& tiff)
{
    std::int32_t ms = 0;
    const std::int64_t s = tiff.dateTime(&ms);
    return s > 0 ? double(s) + ms / 1000.0 : 0;
}

std::string folderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

// The values the dialog left in the preferences.
struct DialogValues {
    bool timeLapse = false;
    double intervalSec = 0;
    double zSpacingUm = 0;
    bool splitToTwoChannels = false;
    bool inSingleSegment = false;
    int numberedAsStack = 0;

    static DialogValues read()
    {
        DialogValues v;
        v.timeLapse = Pref("tiffMultiframeTimeLapse").boolForKey(false);
        v.intervalSec = Pref("tiffMultiframeTimeIntervalSec").doubleForKey(1);
        v.zSpacingUm = Pref("tiffMultiframeZintervalUm").doubleForKey(1);
        v.splitToTwoChannels = Pref("tiffMultiframeSplitTo2ChanSw").boolForKey(false);
        v.inSingleSegment = Pref("tiffMultiframeInSingleSeg").boolForKey(false);
        v.numberedAsStack = Pref("tiffNumberedFileAsStack", kv::Value(0)).intValue(0);
        return v;
    }
};

} // namespace

TiffFamilyReaders& tiffFamilyReaders()
{
    static TiffFamilyReaders readers = defaultTiffFamilyReaders();
    return readers;
}

void setTiffFormatDialogFactory(TiffFormatDialogFactory factory)
{
    dialogFactory() = std::move(factory);
}

bool isNumberedTiffFile(const std::string& path)
{
    const std::filesystem::path p(path);
    for (long step : {1L, -1L}) {
        std::string name = p.filename().string();
        if (incrementNumberedFileName(name, step, true) != 0)
            return false;
        if (fileExists((p.parent_path() / name).string()))
            return true;
    }
    return false;
}

std::vector<std::string> numberedSeriesFiles(const std::string& path)
{
    const std::filesystem::path given(path);
    std::string stem;
    int digits = 0;
    long number = 0;
    if (!splitTrailingNumber(given.filename().string(), &stem, &digits, &number))
        return {};
    ElOpFile probe(path);
    long first = 0, last = number;
    if (findNumberedFileRange(probe, first, last, true) != 0)
        return {};
    std::vector<std::string> names;
    for (long n = first; n <= last; ++n)
        names.push_back(numberedFileName(stem, n, digits, given.extension().string()));
    return names;
}

std::string numberedSeriesSentence(const std::vector<std::string>& files)
{
    if (files.empty())
        return {};
    std::string list;
    if (files.size() > 3) {
        list = files.front() + " \u2026 " + files.back();
    } else {
        for (const std::string& f : files)
            list += (list.empty() ? "" : ", ") + f;
    }
    return "A numbered series of " + std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") +
           " was found: " + list + ".";
}

double meanFrameIntervalSec(kv_tiff::Tiff& tiff, std::int64_t* pages)
{
    const bool firstRead = tiff.makeCurrent(0) == 0;
    const double first = stampOf(tiff);
    const std::int64_t n = tiff.countPages();
    if (pages)
        *pages = n;
    if (n < 2 || tiff.makeCurrent(n - 1) != 0)
        return 0;
    const double last = stampOf(tiff);
    if (!firstRead || first <= 0 || last <= 0)
        return 0;
    return (last - first) / double(n - 1);
}

TiffDialogControls tiffDialogControls(bool numbered, int numberedAsStack, bool multiFrameFailed, bool hasTime)
{
    bool m = false, h20 = false, show21 = !hasTime, h1316 = false, hideBoxFlag = false;
    if (numbered) {
        if (numberedAsStack == 0) {
            m = multiFrameFailed;
            h20 = hasTime && multiFrameFailed;
            hideBoxFlag = true;
        } else if (!multiFrameFailed) {
            m = h20 = h1316 = true;
            show21 = false;
        }
    }
    TiffDialogControls c;
    c.hide10 = m;
    c.hide20 = h20;
    c.hide21 = !show21;
    c.hide12 = m;
    c.hide16 = h1316;
    c.hide13 = h1316;
    c.hideBox1 = (hideBoxFlag || !multiFrameFailed) && numbered;
    c.disableConfirm = numbered && numberedAsStack == 0;
    return c;
}

kvStatus readTiffFile(BioImageTiff& image, PacketLocation& location, const ElOpFile* paramFile, bool show)
{
    const std::string path = location.path();
    if (path.empty())
        return kStatusError;
    // The reader sets up the image, names it after the file and reads its first frame.
    const kvStatus status = image.readFile(path);
    if (status != 0)
        return status;
    image.loadParamFile(paramFile && paramFile->hasLocation() ? paramFile : nullptr, -1);
    if (show)
        image.openAndDisplay(true);
    return status;
}

kvStatus openTiffFile(PacketLocation& location, const ElOpFile* paramFile, ImageSlot& slot, bool noWindow,
                      bool* final)
{
    if (final)
        *final = false;
    TiffFamilyReaders& r = tiffFamilyReaders();
    const bool show = !noWindow;
    const std::string path = location.path();
    ImageSlot provisional;

    // A file cut short in its first page says so as one cut in a later page does.
    kv_tiff::Tiff tiff;
    if (kvStatus st = tiff.open(path); st != 0)
        return cutPageStatus(int(st), 0, path);

    // Fluoview files carry their own tag in the first directory.
    if (r.isFluoview && r.openFluoview && r.isFluoview(tiff)) {
        ImageSlot image;
        bool onDisk = false;
        const kvStatus st = r.openFluoview(location, paramFile, show, image, onDisk);
        if (st == 0 && image) {
            if (onDisk) {
                slot = std::move(image);
                return errorf("Free Memory is too short to load the data at once, so that it was read in \"ON DISK\" "
                              "mode.");
            }
            if (image->frameCount() > 1) {
                slot = std::move(image);
                return 0;
            }
            provisional = std::move(image);
        } else if (st == kMacMemFullErr) {
            alertCriticalf(nullptr, false, "Memory short with Olympus TIFF files");
        }
    }

    auto finish = [&](ImageSlot image) {
        slot = std::move(image);
        return kvStatus(0);
    };
    if (r.isOme && r.openOme && r.isOme(tiff)) {
        ImageSlot image;
        if (r.openOme(path, paramFile, show, image) == 0 && image)
            return finish(std::move(image));
    }
    const std::string description = tiff.imageDescription.text() ? tiff.imageDescription.text() : "";
    if (!description.empty() && description.find("ImageJ") != std::string::npos && r.openImageJ) {
        ImageSlot image;
        if (r.openImageJ(path, paramFile, show, image) == 0 && image)
            return finish(std::move(image));
    }

    const bool numbered = isNumberedTiffFile(path);
    if (provisional && !numbered)
        return finish(std::move(provisional));

    bool multiFrameFailed = false;
    std::int64_t pages = 0;
    const double interval = meanFrameIntervalSec(tiff, &pages);
    if (pages > 1) {
        ImageSlot image;
        MultiFrameRequest q;
        q.path = path;
        q.show = show;
        if (interval > 0)
            q.intervalSec = interval;
        else
            q.zSpacingUm = 1;
        if (r.openMultiFrame && r.openMultiFrame(q, image) == 0 && image)
            return finish(std::move(image));
        multiFrameFailed = true;
    }

    Pref("tiffMultiframeNumberedFiles").setValue(kv::Value(numbered));
    const bool hasTime = tiff.dateTime(nullptr) > 0;
    std::optional<std::string> secondFile;

    if (multiFrameFailed || numbered) {
        if (numbered && r.openConditionFile) {
            ImageSlot image;
            if (r.openConditionFile(path, show, image) && image)
                return finish(std::move(image));
        }
        // Whatever the dialog is answered, the file is then read page by page
        // as this file's first page is: a page no reader decodes (64-bit
        // samples, an unknown compression) is not asked about, its reason is
        // the answer at once.
        if (dialogFactory() && !provisional) {
            BioImageTiff probe;
            if (const kvStatus st = probe.readFile(path); st != 0)
                return st;
        }
        std::unique_ptr<TiffFormatDialog> dialog = dialogFactory() ? dialogFactory()() : nullptr;
        const std::string fileName = std::filesystem::path(path).filename().string();
        if (dialog) {
            dialog->setFileName(fileName);
            // The dialog says which files OK takes as one stack, and offers the
            // file asked for alone.
            if (numbered)
                dialog->setSeries(numberedSeriesSentence(numberedSeriesFiles(path)),
                                  "Open only " + fileName + ", not the series");
            else
                dialog->setSeries({}, {});
        }
        if (dialog && provisional)
            dialog->placeBeside(*provisional);
        while (dialog) {
            const TiffDialogControls c =
                tiffDialogControls(numbered, DialogValues::read().numberedAsStack, multiFrameFailed, hasTime);
            dialog->setHidden(10, c.hide10);
            dialog->setHidden(20, c.hide20);
            dialog->setHidden(21, c.hide21);
            dialog->setHidden(12, c.hide12);
            dialog->setHidden(16, c.hide16);
            dialog->setHidden(13, c.hide13);
            Pref("DialogReadTiffFormat_hideBox1").setValue(kv::Value(c.hideBox1));
            dialog->setSecondFileName(secondFile ? std::filesystem::path(*secondFile).filename().string()
                                                 : std::string());
            const long item = dialog->run();
            if (item == 2) {
                if (final)
                    *final = true;
                return kStatusCancelled;
            }
            if (item == 1) {
                dialog->endEditing();
                break;
            }
            if (item == 13 || item == 21)
                Pref("tiffMultiframeTimeLapse").setValue(kv::Value(item == 13));
            if (item == 30) {
                if (dialog->isChecked(30)) {
                    if (std::optional<std::string> f = dialog->chooseSecondFile(folderOf(path)))
                        secondFile = f;
                } else {
                    secondFile.reset();
                }
            }
        }
        const DialogValues v = DialogValues::read();
        if (numbered && v.numberedAsStack == 0 && r.openNumberedSeries) {
            NumberedSeriesRequest q;
            q.path = path;
            q.timeLapse = v.timeLapse;
            q.splitToTwoChannels = v.splitToTwoChannels;
            q.paramFile = paramFile;
            q.show = show;
            q.intervalSec = v.intervalSec;
            q.channelLimit = -1;
            q.zSpacingUm = v.zSpacingUm;
            ImageSlot image;
            const kvStatus st = r.openNumberedSeries(q, image);
            if (st == 0 && image)
                return finish(std::move(image));
            // A series asked for as one stack that cannot be read is not
            // replaced by its first file: the reader's message is the answer.
            if (st != 0) {
                if (final)
                    *final = true;
                return st;
            }
        }
        if (provisional)
            return finish(std::move(provisional));
    } else if (provisional) {
        return finish(std::move(provisional));
    }

    // A single file.
    const DialogValues v = DialogValues::read();
    if (multiFrameFailed && v.inSingleSegment && r.openMultiFrame) {
        MultiFrameRequest q;
        q.path = path;
        q.show = show;
        if (v.timeLapse)
            q.intervalSec = v.intervalSec;
        else
            q.zSpacingUm = v.zSpacingUm;
        q.secondFile = secondFile;
        ImageSlot image;
        const kvStatus st = r.openMultiFrame(q, image);
        if (st == 0 && image)
            return finish(std::move(image));
        return st != 0 ? st : kStatusError;
    }
    auto image = std::make_unique<BioImageTiff>();
    const kvStatus st = readTiffFile(*image, location, paramFile, show);
    if (st == 0)
        slot = std::move(image);
    return st;
}

// ---- ImageJ descriptions ----

double ImageJDescription::unitScaleUm() const
{
    // ImageJ writes micrometres as "micron" unless the user typed a symbol.
    if (unit == "\xC2\xB5m" || unit == "um" || unit == "\\u00B5m" || unit == "micron" || unit == "microns")
        return 1;
    if (unit == "cm")
        return 10000;
    if (unit == "mm")
        return 1000;
    if (unit == "nm")
        return 0.001;
    return 0;
}

double ImageJDescription::zIntervalUm() const
{
    const double scale = unitScaleUm();
    return spacing > 0 && scale > 0 ? spacing * scale : 0;
}

double ImageJDescription::zIntervalPixels(double pixelsPerUnit) const
{
    const bool noLength = unit.empty() || unit == "pixel" || unit == "pixels";
    return noLength && spacing > 0 ? spacing * (pixelsPerUnit > 0 ? pixelsPerUnit : 1) : 0;
}

ImageJDescription parseImageJDescription(const std::string& description)
{
    ImageJDescription d;
    std::istringstream lines(description);
    std::string line;
    while (std::getline(lines, line)) {
        int i = 0;
        double f = 0;
        char text[256] = {};
        // The first pattern that matches decides.
        if (std::sscanf(line.c_str(), "images=%d", &i) == 1) {
            d.images = std::max(i, 0);
            continue;
        }
        if (std::sscanf(line.c_str(), "channels=%d", &i) == 1) {
            d.channels = std::max(i, 1);
            d.countsAboveZero = d.countsAboveZero && i > 0;
        } else if (std::sscanf(line.c_str(), "slices=%d", &i) == 1) {
            d.slices = std::max(i, 1);
            d.countsAboveZero = d.countsAboveZero && i > 0;
        } else if (std::sscanf(line.c_str(), "frames=%d", &i) == 1) {
            d.frames = std::max(i, 1);
            d.countsAboveZero = d.countsAboveZero && i > 0;
        } else if (std::sscanf(line.c_str(), "finterval=%lf", &f) == 1) {
            d.frameIntervalSec = f;
        } else if (std::sscanf(line.c_str(), "spacing=%lf", &f) == 1) {
            d.spacing = f;
        } else if (std::sscanf(line.c_str(), "unit=%255s", text) == 1) {
            d.unit = text;
        } else if (std::sscanf(line.c_str(), "axes=%255s", text) == 1 || std::sscanf(line.c_str(), "mode=%255s", text) == 1) {
            continue;
        } else if (std::sscanf(line.c_str(), "min=%lf", &f) == 1) {
            d.min = f;
        } else if (std::sscanf(line.c_str(), "max=%lf", &f) == 1) {
            d.max = f;
        }
    }
    return d;
}

int cutPageStatus(int status, std::int64_t page, const std::string& path)
{
    if (status != int(kStatusFileIO))
        return status;
    return int(errorf("\"%@\" is cut short: the pixels of its page %ld lie beyond the end of the file.",
                      std::filesystem::path(path).filename().string(), page + 1));
}

void logFileEndsEarly(const std::string& path, std::int64_t pagesRead, std::int64_t expected)
{
    if (expected > pagesRead)
        kv::log::printf(false, "The file %s ends early: %lld pages read, %lld expected.\n", path.c_str(),
                        static_cast<long long>(pagesRead), static_cast<long long>(expected));
    else
        kv::log::printf(false, "The file %s ends early: %lld pages read.\n", path.c_str(),
                        static_cast<long long>(pagesRead));
}

HyperstackPlace hyperstackPlace(const ImageJDescription& d, std::int64_t page)
{
    const std::int64_t c = std::max(d.channels, 1), z = std::max(d.slices, 1);
    HyperstackPlace p;
    p.channel = int(page % c);
    p.slice = int((page / c) % z);
    p.frame = page / (c * z);
    return p;
}
