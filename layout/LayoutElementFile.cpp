// The file element: a whole file on a page, stored in the layout's package.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/alert.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutHost.h"
#include "layout/LayoutWebArchive.h"
#include "platform/fileIO.h"
#include "platform/url.h"
#include "platform/urlOpener.h"

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values, so a byte above 127 goes in as unsigned char.
    // The string is a copy, and the caller's text stays as it was.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// stat follows links, so a link to a regular file counts as one. An empty path, a missing file, a
// folder or a pipe gives false.
bool isRegularFile(const std::string& p)
{
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// A null result with an empty fault means there was no host to decode with. With a host, a null
// result comes with a fault, worded as a clause ("it is a folder") that fits inside a longer
// sentence.
LayoutImage pictureOfFile(const std::string& path, std::string& fault)
{
    fault.clear();
    LayoutHost* h = layoutHost();
    if (!h)
        return nullptr;
    std::vector<std::uint8_t> bytes;
    // The read comes first and the kind of file is looked up only after it failed, to name the
    // reason. The limit is 1 << 30, or 1073741824 bytes.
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
        // The host is asked for the reason only once decoding has failed. The general wording
        // below keeps the fault from being empty, so a caller can tell this case from a missing
        // host.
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
    // This must be set before the picture is stored, because storeInFilePackage picks both the
    // encoder and the file name from it.
    storeAsJpeg = asJpeg;
    storeInFilePackage();
}

// The path tested is the one urlInFilePackage resolved last. The "/" added to the folder makes the
// prefix test stop at a whole name: with folder "/t/a", a file in "/t/ab" does not match. The
// error code overload keeps a failed removal from throwing out of the destructor.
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

// The path is worked out again on each call, because it depends on the layout's current storage
// folder. The result is also kept in fileInPackage__, which the destructor uses. An early empty
// return leaves that kept path as it was.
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

// Picks a free name in the storage folder and records it, but writes no file, so the caller should
// write to the returned path before another name is picked. It overwrites both name fields; a
// caller that may fail afterwards has to keep the old ones itself.
std::string LayoutElementFile::adjustUrlInFilePackage(const std::string& name)
{
    if (!layout)
        return {};
    const std::string folder = layout->storageFolder(true);
    if (folder.empty())
        return {};
    // Only the last path component is used, so the file lands directly in the storage folder. A
    // name that is empty, a dot entry or the reserved "parameters" becomes "file".
    std::string safe = kv::lastPathComponent(name);
    if (safe.empty() || safe == "." || safe == ".." || safe == "parameters")
        safe = "file";
    originalFilename = safe;
    filenameInPackage = safe;
    const std::string ext = kv::pathExtensionOf(safe), base = kv::deletingPathExtensionOf(safe);
    // With "a.pdf" and "a 1.pdf" already there, the loop tries both and settles on "a 2.pdf",
    // while originalFilename stays "a.pdf". A name without an extension gets just the number, as
    // in "notes 1".
    for (int count = 1; fs::exists(fs::path(folder) / filenameInPackage) || filenameInPackage == "parameters";
         ++count)
        filenameInPackage = ext.empty() ? base + " " + std::to_string(count)
                                        : base + " " + std::to_string(count) + "." + ext;
    return urlInFilePackage();
}

// Every failure here, a failed write included, comes back as 256. The names may have changed by
// then, which is why tookWebCapture puts them right after a failure.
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

// Returns 256 when there is no regular file to copy or no place for it, otherwise the copy's own
// error value, or 0. The source is tested for a picture before the copy, which also drops any
// picture held in memory.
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

// Whether a file holds a picture is decided by reading it, not by its extension; without a host
// the answer is no. When it does, the pictures in memory are dropped, since loadImageIfNecessary
// can read the file again.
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

// Encodes the element's picture and writes it as a new file in the package. The result matters to
// saveWillStart: 256 means there was nothing to encode, encoding failed or no path was found,
// while another nonzero value is the error of the write itself.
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
    // adjustUrlInFilePackage replaces both names before anything is written, so they are kept here
    // for the case where the write fails.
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
    // These two flags change only after the write succeeded. Together they say that the file holds
    // the picture, which lets flattenRest and releaseReconstructableImage drop the one in memory.
    fileHoldsImage = true;
    pictureToStore = false;
    // Kept for drawing until the canvas lets go of it (the file now holds it),
    // with the PDF just stored: printing places that, as it does once the
    // picture is read back from the file.
    if (!storeAsJpeg && !picture->hasPdf()) {
        // The image is shared, so the PDF is attached to a copy and other holders see no change.
        // The encoded bytes are moved away here, which is possible only because the write above is
        // done with them.
        auto stored = std::make_shared<kv::host::Image>(*picture);
        stored->pdf = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
        picture = stored;
    }
    image = picture;
    imageArchive.reset();
    return 0;
}

// Points the element at a new file: forgets what it held, copies the file into the package unless
// it is an alias, then sizes the element by its picture or, failing that, by its icon and name.
// The status is that of the copy; the size is set even when the copy failed.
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
        // A damaged archive is refused: it would show nothing.
        std::vector<std::uint8_t> bytes;
        WebArchive archive;
        std::string fault;
        if (const int err = kv::readWholeFile(path, bytes, std::int64_t(1) << 30))
            fault = err == EFBIG ? "it is larger than 1 GB" : "it cannot be read";
        else
            readWebArchive(bytes, archive, fault);
        if (!fault.empty()) {
            alertf(nullptr, false, "The web archive \"%@\" cannot be read: %@.", kv::lastPathComponent(path), fault);
            return 256;
        }
        // A web archive is copied in even when an alias was asked for. It has no picture to
        // measure yet, so it gets a fixed size.
        st = putFileToFilePackage(path);
        destRect.width = 200;
        destRect.height = 300;
        return st;
    }
    // An alias keeps only the name. filenameInPackage stays empty, so the file is reached through
    // url and not through the package.
    if (!asAlias)
        st = putFileToFilePackage(path);
    else
        originalFilename = kv::lastPathComponent(path);
    // putFileToFilePackage drops the picture once it knows the file holds one, so it is read here
    // again to measure it.
    if (!image)
        if (LayoutHost* h = layoutHost())
            image = h->readPicture(path);
    if (image) {
        kv::CanvasSize s = pictureSize(image);
        // The larger side is taken once, before either side changes, so both shrink by the same
        // factor: 1200 by 800 becomes 400 by about 267. A smaller picture is not enlarged.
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
        // Room for the 16 wide icon and 20 for gaps around the name. A name 100 wide and 14 high
        // gives 136 by 18. iconAndNameSize uses the same sums and has to stay in step.
        destRect.width = t.width + 16 + 20;
        destRect.height = std::max(16.0, t.height) + 2;
    }
    // The picture was needed only for its size here; the stored file can give it again when the
    // element is drawn.
    if (fileHoldsImage)
        image.reset();
    return st;
}

// Returns the picture in memory, or else reads it from the package. It does not assign image, so a
// caller that wants to keep the result has to do that itself.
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

// Gives the bytes of a stored PDF, or null when the file is not a PDF, is still to be stored or
// has no page the host can show. Success is cached by path, so a newly chosen file name leads to a
// new read; a failure is not cached and the next call tries again.
std::shared_ptr<const std::vector<std::uint8_t>> LayoutElementFile::storedPdfPage()
{
    if (filenameInPackage.empty() || pictureToStore || lower(kv::pathExtensionOf(filenameInPackage)) != "pdf")
        return nullptr;
    const std::string p = urlInFilePackage();
    if (p.empty())
        return nullptr;
    if (storedPage_ && storedPagePath_ == p)
        return storedPage_;
    storedPage_.reset();
    storedPagePath_.clear();
    LayoutHost* h = layoutHost();
    std::vector<std::uint8_t> bytes;
    // The package's own file, as loadImageIfNecessary reads it.
    if (!h || kv::sideFilePath(p, filenameInPackage).empty() || kv::readWholeFile(p, bytes, std::int64_t(1) << 30) != 0 ||
        !h->pdfPageShows(bytes))
        return nullptr;
    storedPage_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    storedPagePath_ = p;
    return storedPage_;
}

std::string LayoutElementFile::storedPictureFault()
{
    // A picture or a drawn page already in memory shows that the file could be read, so the disk
    // is not touched. An empty result means either no fault or nothing to check.
    if (filenameInPackage.empty() || !fileHoldsImage || pictureToStore || image || shownPage_)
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

// JPEG data is already compressed, so another pass would gain little. The test goes by the
// extension alone, in upper or lower case.
bool LayoutElementFile::dontCompress(const std::string& path)
{
    const std::string e = lower(kv::pathExtensionOf(path));
    return e == "jpg" || e == "jpeg";
}

void LayoutElementFile::flattenRest(flatHeapT& b)
{
    // The picture is dropped before the base class writes its part, so the record does not carry a
    // second copy of what the package file holds. One still to be stored stays, as the record may
    // be its only place.
    if (fileHoldsImage && !pictureToStore) {
        image.reset();
        imageArchive.reset();
    }
    LayoutElementImage::flattenRest(b);
    // The number tells deflattenRest which fields follow. The two names and the flag must be
    // written in the order they are read there; an empty name goes out as an empty value and comes
    // back as an empty string.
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
    // The limits lie between the numbers that are told apart, so float rounding does no harm: 2.1
    // stored as a float reads back as about 2.0999999 and still passes both tests. A record marked
    // 2.0 has the two names but no picture flag; draw sets the flag once the file yields a
    // picture.
    if (v > 1.9) {
        // The declarations in one statement run from left to right, so the original name is read
        // first, as flattenRest wrote it.
        const kv::Value o = r.archivedObject(), f = r.archivedObject();
        originalFilename = o.asString() ? *o.asString() : std::string();
        // Folders are cut from the name, so "../x.pdf" becomes "x.pdf" and stays within the
        // storage folder. The dot entries, which would name a folder, are cleared just below.
        filenameInPackage = f.asString() ? kv::lastPathComponent(*f.asString()) : std::string();
        if (filenameInPackage == "." || filenameInPackage == "..")
            filenameInPackage.clear();
        fileHoldsImage = v > 2.0 ? r.int32() != 0 : false;
    } else {
        // An older record holds the file itself as a platform file wrapper,
        // which this system cannot unpack: the bytes are skipped.
        compressionType = r.int32();
        // The value is not used, but it must be read so that the reader stands at the next field.
        r.archivedObject();
        wrapArchive.reset();
    }
    return 0;
}

// Reads a record that has only the image element's fields. It calls the image class directly,
// because deflattenRest of this class would go on to read file names that are not there.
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

// Adds the address of the stored file to the copied record, so that deflatMoreForPasteboard can
// copy that file into the package of the layout it is pasted in. An empty value stands for no
// file.
void LayoutElementFile::flattenMoreForPasteboard(flatHeapT& b)
{
    const std::string p = urlInFilePackage();
    flattenArchivedObject(b, p.empty() ? kv::Value() : kv::Value(kv::fileUrl(p)), false);
}

kv::Value LayoutElementFile::pasteboardPropertyListForType(const std::string& type) const
{
    if (image || type.rfind("image/", 0) != 0 || filenameInPackage.empty() || !fileHoldsImage || pictureToStore)
        return LayoutElementImage::pasteboardPropertyListForType(type);
    // A stored picture that is not held (a stored PDF page, whose pixels a
    // screen draws only at the size it shows) is read from its file.
    auto& self = const_cast<LayoutElementFile&>(*this);
    // The picture is put in place just for the base class call and then dropped, so asking for a
    // copy does not leave its pixels in memory. The guard above makes sure that image was null
    // before.
    self.image = self.loadImageIfNecessary();
    const kv::Value v = LayoutElementImage::pasteboardPropertyListForType(type);
    self.image.reset();
    return v;
}

int LayoutElementFile::deflatMoreForPasteboard(LayoutReader& r)
{
    const kv::Value u = r.archivedObject();
    const kv::Url* x = u.asUrl();
    const std::optional<std::string> p = x ? kv::filePathOfUrl(*x) : std::nullopt;
    // Only a regular file is copied in; the caller has checked where the records come from.
    if (p && isRegularFile(*p)) {
        // putFile sets the url, the size and the original name from the path it is given. The
        // values read from the record are kept and put back, so a file stored as "a 1.pdf" still
        // shows as "a.pdf" after pasting.
        const std::optional<kv::Url> keptUrl = url;
        const LayoutRect kept = destRect;
        const std::string keptOriginal = originalFilename;
        putFile(*p, false);
        url = keptUrl;
        destRect = kept;
        if (!keptOriginal.empty())
            originalFilename = keptOriginal;
    } else {
        // The name belongs to the package the record came from; without a copied file it would
        // point at nothing, or at another element's file, in this one.
        filenameInPackage.clear();
    }
    return 0;
}

// Brings stored pictures up to date before the layout is written; a nonzero result stops the save.
// A picture waiting to be stored is written first. Otherwise an "nsimage" file is written again as
// PDF or JPEG, for example "logo.nsimage" as "logo.pdf".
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
    // The picture is loaded and encoded before a new name is picked, since loading finds the file
    // through the current filenameInPackage.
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

// Frees memory only when the package file can give the picture back. A picture still waiting to be
// stored exists only in memory and is kept.
void LayoutElementFile::releaseReconstructableImage()
{
    if (!filenameInPackage.empty() && fileHoldsImage && !pictureToStore) {
        image.reset();
        storedPage_.reset();
        shownPage_.reset();
    }
}

// Returns the pixels of a stored PDF page, drawn again only when the page changes or more detail
// is needed. The page is compared by pointer, which works because storedPdfPage hands out the same
// object while its cache holds.
LayoutImage LayoutElementFile::shownPage(kv::Canvas& c, const std::shared_ptr<const std::vector<std::uint8_t>>& page,
                                         const LayoutRect& r)
{
    if (shownPage_ && shownPage_->pdf != page)
        shownPage_.reset();
    // The pixels the rectangle covers on the canvas's target.
    LayoutHost* host = layoutHost();
    if (!host)
        return shownPage_;
    const kv::CanvasTransform t = c.transform();
    const double ratio = host->devicePixelRatio(c);
    // The length of the transformed axis gives the scale even when the canvas is rotated. A
    // rectangle 200 wide at a zoom of 1.5 on a screen with ratio 2 needs 600 pixels.
    const double w = std::abs(r.width) * std::hypot(t.a, t.b) * ratio;
    const double h = std::abs(r.height) * std::hypot(t.c, t.d) * ratio;
    // A page drawn larger than needed is reused, so zooming out costs no new drawing, and one
    // pixel of slack absorbs rounding. The negated tests also keep the present page if a size is
    // not a number.
    if (shownPage_ && !(w > shownFor_.width + 1) && !(h > shownFor_.height + 1))
        return shownPage_;
    // If drawing fails, the earlier page is still returned, and shownFor_ keeps its old size so
    // that the next call tries again.
    if (LayoutImage drawn = host->pdfPageAtSize(page, w, h)) {
        shownPage_ = std::move(drawn);
        shownFor_ = {w, h};
    }
    return shownPage_;
}

// Tries the sources in order: a web archive's view or snapshot, the stored file, a picture held
// only in memory, and last the icon with the name. The archive comes first because its image is a
// snapshot of the page and not the content of the stored file.
void LayoutElementFile::draw(kv::Canvas& c, const LayoutRect& r, bool, bool, bool)
{
    if (isWebarchive() && !filenameInPackage.empty()) {
        // The stored page as its live view shows it, else the picture taken
        // when it was captured.
        if (view_)
            if (LayoutImage shown = view_->snapshot()) {
                drawImage(c, shown, r);
                return;
            }
        if (image) {
            drawImage(c, image, r);
            return;
        }
        drawIconAndName(c, r, {});
        return;
    }
    if (!filenameInPackage.empty() && !pictureToStore) {
        // A stored PDF page goes into a PDF or a print as its own bytes: its
        // pixels are drawn only when a screen shows the element.
        // A screen draws its pixels at the size it shows them.
        if (!image)
            if (const auto page = storedPdfPage()) {
                LayoutImage shown;
                // drawPdfPage returns true when the canvas took the page's own bytes, and then
                // shown stays null and no pixels are drawn. If neither way works, the code goes on
                // to load the file as an ordinary picture.
                if (drawPdfPage(c, page, r) || (shown = shownPage(c, page, r))) {
                    if (shown)
                        drawImage(c, shown, r);
                    imageArchive.reset();
                    fileHoldsImage = true;
                    return;
                }
            }
        // Only a picture that came from the file just now proves that the file holds one. A
        // picture that was already in memory says nothing about it, so the flag is left alone
        // then.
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
        // The file gave no picture. With the flag down, keepShapeInDrag treats the element as an
        // icon with a name, and the next record says the same.
        fileHoldsImage = false;
    }
    if (image) {
        drawImage(c, image, r);
        return;
    }
    drawIconAndName(c, r, {});
}

// Draws at fixed offsets from the top left corner of r: the page is 12 wide and 16 high, the name
// starts 20 to the right and the sentence goes 16 below the name. iconAndNameSize measures this
// same arrangement, so change both together.
void LayoutElementFile::drawIconAndName(kv::Canvas& c, const LayoutRect& r, const std::string& sentence)
{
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
    const std::string name = isWeb() && url ? url->text : filename().empty() ? originalFilename : filename();
    kv::TextAttributes a;
    a.font = kv::Font{"Helvetica", 12, false, isAlias()};
    a.color = kv::Color::black();
    if (!name.empty())
        c.drawAttributedString(kv::AttributedString(name, a), {x + 16 + 4, y + 8 - 12.0 / 2 - 2, 0, 0});
    if (!sentence.empty()) {
        // Italics mark the name of an alias; the sentence beneath is upright and dark red in
        // either case.
        a.font->italic = false;
        a.color = kv::Color{0.6, 0, 0, 1};
        c.drawAttributedString(kv::AttributedString(sentence, a), {x + 16 + 4, y + 8 - 12.0 / 2 - 2 + 16, 0, 0});
    }
}

kv::CanvasSize LayoutElementFile::iconAndNameSize(const std::string& sentence) const
{
    kv::TextAttributes a;
    a.font = kv::Font{"Helvetica", 12, false, isAlias()};
    const std::string name = isWeb() && url ? url->text : filename().empty() ? originalFilename : filename();
    const kv::CanvasSize t = measureLayoutText(kv::AttributedString(name, a));
    // With a name of 100 by 14 and a sentence of 180 by 14, the width is the larger of 136 and
    // 216, and the height is 18 plus 16: 216 by 34.
    kv::CanvasSize size{t.width + 16 + 20, std::max(16.0, t.height) + 2};
    if (!sentence.empty()) {
        a.font->italic = false;
        const kv::CanvasSize m = measureLayoutText(kv::AttributedString(sentence, a));
        size.width = std::max(size.width, m.width + 16 + 20);
        size.height += std::max(16.0, m.height);
    }
    return size;
}

bool LayoutElementFile::keepShapeInDrag() const
{
    if (isNSImageFile())
        return true;
    // Without a picture the element is just an icon and a name, which have no proportions to keep.
    // A web archive is left out as well, even while it holds a snapshot.
    if (!image && !fileHoldsImage)
        return false;
    return kv::pathExtensionOf(filenameInPackage) != "webarchive";
}

// Looks only at the text of the url: a web scheme counts whatever the extension, and an html or
// htm ending counts even for a local file. True also guarantees that url is set, which
// handleDoubleClick relies on.
bool LayoutElementFile::isWeb() const
{
    if (!url)
        return false;
    const std::string t = lower(url->text);
    const std::string e = lower(kv::pathExtensionOf(url->text));
    return t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0 || e == "html" || e == "htm";
}

bool LayoutElementFile::isWebarchive() const
{
    return kv::pathExtensionOf(filenameInPackage) == "webarchive";
}

// Names the stored archive after the page, or after the host when the path has no last part. Host
// "h" with path "/docs/guide.html?p=2" gives "guide.webarchive", and with path "/" gives
// "h.webarchive". Without either the name is "page.webarchive".
std::string LayoutElementFile::webarchiveNameForUrl(const std::string& address)
{
    std::string u = address.substr(0, address.find_first_of("?#"));
    std::string host;
    const std::size_t scheme = u.find("://");
    std::string path = u;
    if (scheme != std::string::npos) {
        const std::size_t from = scheme + 3, slash = u.find('/', from);
        host = u.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // The user part is cut first, because it may contain a colon that the port test below
        // would take for the start of a port.
        host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
        // A bracketed IPv6 host has colons of its own, so it is kept up to the closing bracket. If
        // that bracket is absent, find gives npos, adding 1 wraps to 0, and the host becomes
        // empty.
        if (!host.empty() && host.front() == '[')
            host = host.substr(0, host.find(']') + 1);
        else
            host = host.substr(0, host.find(':'));
        path = slash == std::string::npos ? std::string("/") : u.substr(slash);
    }
    // Closing slashes are removed so that "/docs/" is named after "docs". A lone "/" stays and
    // leads to the host's name.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string last = path == "/" || path.empty() ? std::string() : kv::lastPathComponent(path);
    if (last.empty() || last == "." || last == "..")
        return (host.empty() ? std::string("page") : host) + ".webarchive";
    return kv::deletingPathExtensionOf(last) + ".webarchive";
}

// Starts a capture whose result arrives later through the callback. When there is no capture
// function or no url, it returns at once and done is not called.
void LayoutElementFile::captureWebPage(std::function<void(int)> done)
{
    LayoutLiveViews& views = layoutLiveViews();
    if (!views.captureWebPage || !url)
        return;
    const std::string address = url->text;
    const std::optional<std::string> file = kv::filePathOfUrl(*url);
    const bool local = file.has_value();
    capturing = true;
    // The capture may outlast the element, so the callback holds a weak pointer and drops the
    // result, without calling done, if the element is gone. The address is copied, because url may
    // have changed by then.
    std::weak_ptr<LayoutElement> weak = weak_from_this();
    views.captureWebPage(local ? kv::fileUrl(*file).text : address, !local, webCaptureTimeoutSeconds,
                         [weak, address, local, done](LayoutWebCapture c) {
                             auto self = std::dynamic_pointer_cast<LayoutElementFile>(weak.lock());
                             if (!self)
                                 return;
                             self->capturing = false;
                             const int st = self->tookWebCapture(address, local, c);
                             if (done)
                                 done(st);
                         });
}

int LayoutElementFile::tookWebCapture(const std::string& address, bool local, const LayoutWebCapture& c)
{
    // A local page needs only its snapshot, and nothing new is stored for it. A page from the web
    // must bring its archive too, as that is what goes into the package.
    if (!c.ok || !c.snapshot || (!local && c.webarchive.empty())) {
        alertf(nullptr, false, "The web page \"%@\" could not be captured: %@. It stays on the layout as its address.",
               address, c.fault.empty() ? std::string("it did not load") : c.fault);
        return 256;
    }
    // The old rectangle is kept because both the area the element leaves and the one it takes up
    // have to be drawn again.
    const LayoutRect before = destRect;
    if (!local) {
        const std::string keptOriginal = originalFilename;
        if (putDataToFilePackage(c.webarchive, webarchiveNameForUrl(address)) != 0) {
            originalFilename = keptOriginal;
            // With no stored name the element falls back to its address, as the message tells the
            // user.
            filenameInPackage.clear();
            alertf(nullptr, false,
                   "The web page \"%@\" could not be stored in the layout. It stays on the layout as its address.",
                   address);
            return 256;
        }
    }
    // The page's picture, its larger side at most 400.
    image = c.snapshot;
    imageArchive.reset();
    kv::CanvasSize s = pictureSize(image);
    const double big = std::max(s.width, s.height);
    if (big > 400) {
        s.width *= 400 / big;
        s.height *= 400 / big;
    }
    view_.reset();  // a view of what was stored before
    destRect.width = s.width;
    destRect.height = s.height;
    invalidate(before, 4);
    invalidate(destRect, 4);
    if (layout) {
        layout->isDirty = true;
        if (layout->view)
            layout->view->adjustFrameSize();
    }
    return 0;
}

// The view shows the stored copy, so an element that has only an address gets none.
std::unique_ptr<LayoutLiveView> LayoutElementFile::makeLiveView()
{
    const std::string stored = urlInFilePackage();
    LayoutLiveViews& views = layoutLiveViews();
    if (stored.empty() || !views.webPage)
        return nullptr;
    return views.webPage(*this, stored);
}

bool LayoutElementFile::handleDoubleClick()
{
    if (isWeb()) {
        // The page in the desktop's browser: a local page as the layout
        // keeps it, a web page at its address.
        std::string address = url ? url->text : std::string();
        // A local page opens from its stored copy if that is still a regular file, otherwise from
        // its first location. A web address is passed on unchanged.
        if (kv::filePathOfUrl(*url)) {
            const std::string stored = urlInFilePackage();
            std::error_code ec;
            if (!stored.empty() && fs::is_regular_file(stored, ec))
                address = kv::fileUrl(stored).text;
        }
        std::string error;
        if (kv::UrlOpener::current().openUrl(address, &error) != 0)
            alertf(nullptr, false, "\"%@\" could not be opened in the browser: %@.", address,
                   error.empty() ? std::string("no browser answered") : error);
        return true;
    }
    // The image class gets the first chance; only when it declines is the stored file handed to
    // the file opener. The click counts as handled even if there is nothing to open.
    if (LayoutElementImage::handleDoubleClick())
        return true;
    const std::string stored = urlInFilePackage();
    if (!stored.empty() && layoutFileOpener())
        layoutFileOpener()(stored, 0, nullptr);
    return true;
}

// Writes an "nsimage" picture as PDF, in step with defaultExportPathExtension, and copies other
// files byte for byte. 256 means there is nothing to export; system errors are converted by
// macErrorFromErrno.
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
    // An error from the replacement is put into ec as well, so the cleanup and the result below
    // cover a failed copy and a failed replacement alike.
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

// ---------------------------------------------------------------- movie

LayoutMovieReader& layoutMovieReader()
{
    // One shared object for the whole program, made at the first call. It is returned by reference
    // so that its functions can be set from elsewhere; callers test each one before use.
    static LayoutMovieReader reader;
    return reader;
}

LayoutLiveViews& layoutLiveViews()
{
    static LayoutLiveViews views;
    return views;
}

// The copy in the package comes before the file the url names. A movie known only by a web address
// gives an empty path.
std::string LayoutElementMovie::moviePath()
{
    const std::string stored = urlInFilePackage();
    if (!stored.empty())
        return stored;
    const std::optional<std::string> p = url ? kv::filePathOfUrl(*url) : std::nullopt;
    return p ? *p : std::string();
}

// Checks once whether the movie can be read and records the answer in movieFault, where empty
// means no known fault. Without a reader it returns true and leaves size untouched. Setting
// checked_ first means that a movie found bad is not looked at again on each draw.
bool LayoutElementMovie::initMovie_(const std::string& path, kv::CanvasSize* size)
{
    checked_ = true;
    movieFault.clear();
    frame_.reset();
    const LayoutMovieReader& reader = layoutMovieReader();
    if (!reader.movieSize)
        return true;  // nothing here tells
    kv::CanvasSize s;
    std::string fault;
    if (path.empty() || !reader.movieSize(path, s, fault)) {
        movieFault = fault.empty() ? std::string("The file is not a movie that can be read.") : fault;
        // A player made for this element must not go on covering the fault that is now to be
        // drawn.
        view_.reset();
        return false;
    }
    if (size)
        *size = s;
    return true;
}

std::string LayoutElementMovie::faultSentence() const
{
    return movieFault;
}

// The base class first sizes the element as a plain file. A readable movie then replaces that with
// its own size, and a fault with the room for the icon, name and sentence. When no reader can
// tell, the base size stands.
int LayoutElementMovie::putFile(const std::string& path, bool asAlias)
{
    const int st = LayoutElementFile::putFile(path, asAlias);
    image.reset();  // a movie shows its frames, not a picture read from it
    kv::CanvasSize s;
    if (initMovie_(path, &s) && s.width > 0 && s.height > 0) {
        destRect.width = s.width;
        destRect.height = s.height;
    } else if (!movieFault.empty()) {
        const kv::CanvasSize t = iconAndNameSize(faultSentence());
        destRect.width = t.width;
        destRect.height = t.height;
    }
    return st;
}

int LayoutElementMovie::deflattenRest(LayoutReader& r, std::string* spotlight)
{
    const int st = LayoutElementFile::deflattenRest(r, spotlight);
    // The movie is looked at when it is first shown.
    checked_ = false;
    image.reset();
    return st;
}

LayoutImage LayoutElementMovie::currentFrame()
{
    const LayoutMovieReader& reader = layoutMovieReader();
    if (!reader.frameAt)
        return nullptr;
    const double t = playerSeconds();
    // While the player's time stands still, the same frame is reused, so an exact comparison is
    // enough. A null frame is not reused, and the next call asks the reader again.
    if (frame_ && frameSeconds_ == t)
        return frame_;
    const std::string path = moviePath();
    if (path.empty())
        return nullptr;
    frame_ = reader.frameAt(path, t);
    frameSeconds_ = t;
    return frame_;
}

bool LayoutElementMovie::wantsLiveView()
{
    if (!checked_)
        initMovie_(moviePath());
    return movieFault.empty() && layoutLiveViews().moviePlayer && !moviePath().empty();
}

std::unique_ptr<LayoutLiveView> LayoutElementMovie::makeLiveView()
{
    const std::string path = moviePath();
    LayoutLiveViews& views = layoutLiveViews();
    return path.empty() || !views.moviePlayer ? nullptr : views.moviePlayer(*this, path);
}

void LayoutElementMovie::releaseReconstructableImage()
{
    // A frame can be read from the movie at any time, so it goes without the conditions the base
    // class sets for stored pictures.
    frame_.reset();
    LayoutElementFile::releaseReconstructableImage();
}

void LayoutElementMovie::draw(kv::Canvas& c, const LayoutRect& r, bool, bool isOffScreen, bool forDrag)
{
    if (!checked_)
        initMovie_(moviePath());
    if (movieFault.empty()) {
        // On the screen the player shows the movie over the element.
        if (!isOffScreen && !forDrag && view_ && view_->coversCanvas())
            return;
        if (LayoutImage f = currentFrame()) {
            drawImage(c, f, r);
            return;
        }
    }
    // Reached with a fault, or when no frame could be had; in the second case the sentence is
    // empty and only the icon and name appear.
    drawIconAndName(c, r, faultSentence());
}

std::string LayoutElementMovie::textForPlacard() const
{
    const std::string base = LayoutElementFile::textForPlacard();
    return movieFault.empty() ? base : base + " " + movieFault;
}
