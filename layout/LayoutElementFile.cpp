// The file element: a whole file on a page, stored in the layout's package.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/alert.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutHost.h"
#include "platform/fileIO.h"
#include "platform/url.h"

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isRegularFile(const std::string& p)
{
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

LayoutImage pictureOfFile(const std::string& path, std::string& fault)
{
    fault.clear();
    LayoutHost* h = layoutHost();
    if (!h)
        return nullptr;
    std::vector<std::uint8_t> bytes;
    if (const int err = kv::readWholeFile(path, bytes, std::int64_t(1) << 30)) {
        std::error_code ec;
        const fs::file_status st = fs::status(path, ec);
        if (ec || !fs::exists(st))
            fault = "it does not exist";
        else if (fs::is_directory(st))
            fault = "it is a folder";
        else if (fs::is_fifo(st))
            fault = "it is a pipe, not a file";
        else if (!fs::is_regular_file(st))
            fault = "it is not a file";
        else
            fault = err == EFBIG ? "it is larger than 1 GB" : "it cannot be read";
        return nullptr;
    }
    LayoutImage picture = h->decodePicture(bytes);
    if (!picture) {
        fault = h->pictureFault(bytes);
        if (fault.empty())
            fault = "it is cut or damaged";
    }
    return picture;
}

LayoutElementFile::LayoutElementFile(LayoutController* doc, LayoutImage img, const LayoutPoint* loc,
                                     const std::string& pageTitle, bool autoPositionElement,
                                     std::optional<kv::Url> u, std::int64_t fp, std::string dataid, bool asJpeg)
    : LayoutElementImage(doc, std::move(img), loc, pageTitle, autoPositionElement, std::move(u), fp,
                         std::move(dataid))
{
    storeAsJpeg = asJpeg;
    storeInFilePackage();
}

LayoutElementFile::~LayoutElementFile()
{
    // Only files never saved in a package go with the element: a saved
    // package keeps its files until a save finds them unused.
    if (deleteFileOnDeallocFlag && !fileInPackage__.empty() && layout && !layout->tempFolder.empty() &&
        fileInPackage__.rfind(layout->tempFolder + "/", 0) == 0) {
        std::error_code ec;
        fs::remove(fileInPackage__, ec);
    }
}

bool LayoutElementFile::isNSImageFile() const
{
    return kv::pathExtensionOf(filenameInPackage) == "nsimage";
}

std::string LayoutElementFile::urlInFilePackage()
{
    if (filenameInPackage.empty() || !layout)
        return {};
    const std::string folder = layout->storageFolder(false);
    if (folder.empty())
        return {};
    fileInPackage__ = kv::appendingPathComponent(folder, filenameInPackage);
    return fileInPackage__;
}

std::string LayoutElementFile::adjustUrlInFilePackage(const std::string& name)
{
    if (!layout)
        return {};
    const std::string folder = layout->storageFolder(true);
    if (folder.empty())
        return {};
    std::string safe = kv::lastPathComponent(name);
    if (safe.empty() || safe == "." || safe == ".." || safe == "parameters")
        safe = "file";
    originalFilename = safe;
    filenameInPackage = safe;
    const std::string ext = kv::pathExtensionOf(safe), base = kv::deletingPathExtensionOf(safe);
    for (int count = 1; fs::exists(fs::path(folder) / filenameInPackage) || filenameInPackage == "parameters";
         ++count)
        filenameInPackage = ext.empty() ? base + " " + std::to_string(count)
                                        : base + " " + std::to_string(count) + "." + ext;
    return urlInFilePackage();
}

int LayoutElementFile::putDataToFilePackage(const std::vector<std::uint8_t>& data, const std::string& name)
{
    if (data.empty())
        return 256;
    const std::string to = adjustUrlInFilePackage(name);
    if (to.empty())
        return 256;
    if (kv::writeFileAtomically(to, data.data(), data.size()) != 0)
        return 256;
    testHoldingImage(to);
    return 0;
}

int LayoutElementFile::putFileToFilePackage(const std::string& path)
{
    if (path.empty() || !isRegularFile(path))
        return 256;
    testHoldingImage(path);
    const std::string to = adjustUrlInFilePackage(kv::lastPathComponent(path));
    if (to.empty())
        return 256;
    std::error_code ec;
    fs::copy_file(path, to, fs::copy_options::overwrite_existing, ec);
    return ec ? ec.value() : 0;
}

void LayoutElementFile::testHoldingImage(const std::string& path)
{
    LayoutHost* h = layoutHost();
    LayoutImage img = h ? h->readPicture(path) : nullptr;
    fileHoldsImage = img != nullptr;
    if (fileHoldsImage) {
        image.reset();
        imageArchive.reset();
    }
}

int LayoutElementFile::storeInFilePackage()
{
    LayoutImage picture = loadImageIfNecessary();
    LayoutHost* h = layoutHost();
    if (!picture || !h)
        return 256;
    std::vector<std::uint8_t> data;
    const bool ok = storeAsJpeg ? h->encodeJpeg(*picture, 0.7, data) : h->encodePdf(*picture, data);
    if (!ok)
        return 256;
    const std::string keptOriginal = originalFilename, keptName = filenameInPackage;
    const std::string to = adjustUrlInFilePackage(storeAsJpeg ? "image.jpeg" : "image.pdf");
    if (to.empty())
        return 256;
    if (const int err = kv::writeFileAtomically(to, data.data(), data.size())) {
        // Still to be stored, under the names it had.
        originalFilename = keptOriginal;
        filenameInPackage = keptName;
        return err;
    }
    fileHoldsImage = true;
    pictureToStore = false;
    // Kept for drawing until the canvas lets go of it (the file now holds it),
    // with the PDF just stored: printing places that, as it does once the
    // picture is read back from the file.
    if (!storeAsJpeg && !picture->hasPdf()) {
        auto stored = std::make_shared<kv::host::Image>(*picture);
        stored->pdf = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
        picture = stored;
    }
    image = picture;
    imageArchive.reset();
    return 0;
}

int LayoutElementFile::putFile(const std::string& path, bool asAlias)
{
    url = kv::fileUrl(path);
    wrapArchive.reset();
    filenameInPackage.clear();
    originalFilename.clear();
    image.reset();
    imageArchive.reset();
    int st = 0;
    if (kv::pathExtensionOf(path) == "webarchive") {
        st = putFileToFilePackage(path);
        destRect.width = 200;
        destRect.height = 300;
        return st;
    }
    if (!asAlias)
        st = putFileToFilePackage(path);
    else
        originalFilename = kv::lastPathComponent(path);
    if (!image)
        if (LayoutHost* h = layoutHost())
            image = h->readPicture(path);
    if (image) {
        kv::CanvasSize s = pictureSize(image);
        const double big = std::max(s.width, s.height);
        if (big > 400) {
            s.width *= 400 / big;
            s.height *= 400 / big;
        }
        destRect.width = s.width;
        destRect.height = s.height;
    } else {
        kv::TextAttributes a;
        a.font = kv::Font{"Helvetica", 12, false, isAlias()};
        const kv::CanvasSize t = measureLayoutText(kv::AttributedString(filename(), a));
        destRect.width = t.width + 16 + 20;
        destRect.height = std::max(16.0, t.height) + 2;
    }
    if (fileHoldsImage)
        image.reset();
    return st;
}

LayoutImage LayoutElementFile::loadImageIfNecessary()
{
    if (image)
        return image;
    if (filenameInPackage.empty())
        return nullptr;
    const std::string p = urlInFilePackage();
    LayoutHost* h = layoutHost();
    // The package's own file, not what a link in it points to elsewhere.
    return h && !p.empty() && !kv::sideFilePath(p, filenameInPackage).empty() ? h->readPicture(p) : nullptr;
}

std::string LayoutElementFile::storedPictureFault()
{
    if (filenameInPackage.empty() || !fileHoldsImage || pictureToStore || image)
        return {};
    const std::string p = urlInFilePackage();
    LayoutHost* h = layoutHost();
    if (p.empty() || !h)
        return {};
    if (const std::string fault = kv::sideFileFault(p, filenameInPackage); !fault.empty()) {
        std::error_code ec;
        return fs::is_symlink(p, ec) ? "it is a link to a file outside the layout" : fault;
    }
    std::vector<std::uint8_t> bytes;
    if (const int err = kv::readWholeFile(p, bytes, std::int64_t(1) << 30))
        return err == EFBIG ? "it is larger than 1 GB" : "it cannot be read";
    return h->pictureFault(bytes);
}

bool LayoutElementFile::dontCompress(const std::string& path)
{
    const std::string e = lower(kv::pathExtensionOf(path));
    return e == "jpg" || e == "jpeg";
}

void LayoutElementFile::flattenRest(flatHeapT& b)
{
    if (fileHoldsImage && !pictureToStore) {
        image.reset();
        imageArchive.reset();
    }
    LayoutElementImage::flattenRest(b);
    appendFloat32(b, 2.1f);
    flattenArchivedObject(b, originalFilename.empty() ? kv::Value() : kv::Value(originalFilename), false);
    flattenArchivedObject(b, filenameInPackage.empty() ? kv::Value() : kv::Value(filenameInPackage), false);
    appendInt32(b, fileHoldsImage ? 1 : 0);
}

int LayoutElementFile::deflattenRest(LayoutReader& r, std::string* spotlight)
{
    const int st = LayoutElementImage::deflattenRest(r, spotlight);
    imageArchive.reset();
    if (st)
        return st;
    const double v = double(r.float32());
    if (v > 1.9) {
        const kv::Value o = r.archivedObject(), f = r.archivedObject();
        originalFilename = o.asString() ? *o.asString() : std::string();
        filenameInPackage = f.asString() ? kv::lastPathComponent(*f.asString()) : std::string();
        if (filenameInPackage == "." || filenameInPackage == "..")
            filenameInPackage.clear();
        fileHoldsImage = v > 2.0 ? r.int32() != 0 : false;
    } else {
        // An older record holds the file itself as a platform file wrapper,
        // which this system cannot unpack: the bytes are skipped.
        compressionType = r.int32();
        r.archivedObject();
        wrapArchive.reset();
    }
    return 0;
}

int LayoutElementFile::deflattenRestForLayoutElementImage(LayoutReader& r, std::string* spotlight)
{
    const int st = LayoutElementImage::deflattenRest(r, spotlight);
    imageArchive.reset();
    if (st != 0 || spotlight)
        return st;
    // A record that carries no picture (as earlier versions wrote a picture
    // dropped from a file) shows the picture of the file it names.
    const std::optional<std::string> source =
        !image && url && r.readsNamedPictures ? kv::filePathOfUrl(*url) : std::nullopt;
    if (source && !source->empty())
        image = pictureOfFile(*source, linkedPictureFault);
    if (image)
        pictureToStore = true; // stored as "image.pdf" at the next save
    return st;
}

void LayoutElementFile::flattenMoreForPasteboard(flatHeapT& b)
{
    const std::string p = urlInFilePackage();
    flattenArchivedObject(b, p.empty() ? kv::Value() : kv::Value(kv::fileUrl(p)), false);
}

int LayoutElementFile::deflatMoreForPasteboard(LayoutReader& r)
{
    const kv::Value u = r.archivedObject();
    const kv::Url* x = u.asUrl();
    const std::optional<std::string> p = x ? kv::filePathOfUrl(*x) : std::nullopt;
    // Only a regular file is copied in; the caller has checked where the records come from.
    if (p && isRegularFile(*p)) {
        const std::optional<kv::Url> keptUrl = url;
        const LayoutRect kept = destRect;
        const std::string keptOriginal = originalFilename;
        putFile(*p, false);
        url = keptUrl;
        destRect = kept;
        if (!keptOriginal.empty())
            originalFilename = keptOriginal;
    } else {
        filenameInPackage.clear();
    }
    return 0;
}

int LayoutElementFile::saveWillStart()
{
    if (pictureToStore && image) {
        // A picture that cannot be encoded stays in the element's record; one
        // that cannot be written ends the save.
        const int st = storeInFilePackage();
        return st == 256 ? 0 : st;
    }
    if (!isNSImageFile())
        return 0;
    LayoutImage picture = loadImageIfNecessary();
    LayoutHost* h = layoutHost();
    if (!picture || !h)
        return 0;
    std::vector<std::uint8_t> data;
    if (!(storeAsJpeg ? h->encodeJpeg(*picture, 0.7, data) : h->encodePdf(*picture, data)))
        return 0;
    const std::string keptOriginal = originalFilename, keptName = filenameInPackage;
    const std::string name = kv::deletingPathExtensionOf(filenameInPackage) + (storeAsJpeg ? ".jpeg" : ".pdf");
    const std::string to = adjustUrlInFilePackage(name);
    const int err = to.empty() ? 0 : kv::writeFileAtomically(to, data.data(), data.size());
    originalFilename = keptOriginal;
    if (err != 0)
        filenameInPackage = keptName;  // the picture stays in the file it was read from
    return err;
}

void LayoutElementFile::releaseReconstructableImage()
{
    if (!filenameInPackage.empty() && fileHoldsImage && !pictureToStore)
        image.reset();
}

void LayoutElementFile::draw(kv::Canvas& c, const LayoutRect& r, bool, bool, bool)
{
    if (!filenameInPackage.empty() && !pictureToStore) {
        const bool loadedNow = !image;
        if (!image)
            image = loadImageIfNecessary();
        if (image) {
            drawImage(c, image, r);
            imageArchive.reset();
            if (loadedNow)
                fileHoldsImage = true;
            return;
        }
        fileHoldsImage = false;
    }
    if (image) {
        drawImage(c, image, r);
        return;
    }
    // The file's icon: a page with a folded corner, then its name.
    kv::CanvasStateScope s(c);
    const double x = r.minX(), y = r.minY();
    kv::CanvasPath page;
    page.moveTo(x + 2, y);
    page.lineTo(x + 10, y);
    page.lineTo(x + 14, y + 4);
    page.lineTo(x + 14, y + 16);
    page.lineTo(x + 2, y + 16);
    page.closeSubpath();
    c.setFillColor(kv::Color::white());
    c.fillPath(page);
    c.setStrokeColor(kv::Color{0.3, 0.3, 0.3, 1});
    c.setLineWidth(1);
    c.strokePath(page);
    const std::string name = isWeb() ? url->text : filename().empty() ? originalFilename : filename();
    if (!name.empty()) {
        kv::TextAttributes a;
        a.font = kv::Font{"Helvetica", 12, false, isAlias()};
        a.color = kv::Color::black();
        c.drawAttributedString(kv::AttributedString(name, a), {x + 16 + 4, y + 8 - 12.0 / 2 - 2, 0, 0});
    }
}

bool LayoutElementFile::keepShapeInDrag() const
{
    if (isNSImageFile())
        return true;
    if (!image && !fileHoldsImage)
        return false;
    return kv::pathExtensionOf(filenameInPackage) != "webarchive";
}

bool LayoutElementFile::isWeb() const
{
    if (!url)
        return false;
    const std::string t = lower(url->text);
    const std::string e = lower(kv::pathExtensionOf(url->text));
    return t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0 || e == "html" || e == "htm";
}

bool LayoutElementFile::handleDoubleClick()
{
    if (isWeb()) {
        // No web view here: the page is shown by its address only.
        showAlert(1, "This feature is not supported!");
        return true;
    }
    if (LayoutElementImage::handleDoubleClick())
        return true;
    const std::string stored = urlInFilePackage();
    if (!stored.empty() && layoutFileOpener())
        layoutFileOpener()(stored, 0, nullptr);
    return true;
}

int LayoutElementFile::exportToFile(const std::string& path)
{
    if (isNSImageFile()) {
        LayoutImage picture = loadImageIfNecessary();
        std::vector<std::uint8_t> data;
        LayoutHost* h = layoutHost();
        if (!picture || !h || !h->encodePdf(*picture, data))
            return 256;
        return int(macErrorFromErrno(kv::writeFileAtomically(path, data.data(), data.size())));
    }
    // A stored file that is gone is no fault of the chosen name.
    const std::string from = urlInFilePackage();
    std::error_code gone;
    if (from.empty() || !fs::is_regular_file(from, gone))
        return 256;
    // The copy is made beside the chosen name and replaces it only when whole:
    // a copy that falls short (a full disk) leaves what stood there as it was.
    std::string temporary;
    const int fd = kv::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return errno ? int(macErrorFromErrno(errno)) : 256;
    ::close(fd);
    std::error_code ec;
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        if (const int e = kv::replaceWithTemporary(temporary, path))
            ec = std::error_code(e, std::generic_category());
    if (ec)
        std::remove(temporary.c_str());
    return ec ? int(macErrorFromErrno(ec.value())) : 0;
}

std::string LayoutElementFile::defaultExportPathExtension() const
{
    if (isNSImageFile())
        return "pdf";
    const std::string e = kv::pathExtensionOf(originalFilename);
    return e.empty() ? LayoutElement::defaultExportPathExtension() : e;
}

std::string LayoutElementFile::textForPlacard() const
{
    if (dataID.empty())
        return originalFilename;
    return LayoutElementImage::textForPlacard();
}
