#include "formats/atlas/ReferenceBrain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "formats/nifti/BioImageNii.h"
#include "formats/nifti/NiftiVolumeFile.h"
#include "formats/nifti/NrrdVolume.h"
#include "image/document/BioImage.h"
#include "image/pixels/pixelType.h"
#include "platform/json.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"

namespace {

// Width and height of an annotation plane, as its pixels are laid out.
void planeSizeOf(const BioImage& image, std::int64_t& w, std::int64_t& h)
{
    if (image.subRects.count() > 0) {
        const rectT<int> r = *image.subRects.at(0);
        w = std::abs(r.s.x), h = std::abs(r.s.y);
        return;
    }
    const rectT<int> f = image.frameRect();
    const int bx = image.binning.x ? image.binning.x : 1, by = image.binning.y ? image.binning.y : 1;
    w = std::abs(f.s.x) / bx, h = std::abs(f.s.y) / by;
}

std::int32_t truncated(float v)
{
    if (!(v == v) || v >= 2147483648.0f || v < -2147483648.0f)
        return -1;  // a position no volume holds
    return std::int32_t(v);
}

} // namespace

ReferenceBrain::ReferenceBrain()
{
    param = kv::Value::dictionaryOf({{"bin", kv::Value(std::int64_t(8))}});
}

ReferenceBrain::~ReferenceBrain()
{
    currentRaw_.store(nullptr);
    while (!freeRetired())
        std::this_thread::yield();  // a lookup of another thread is finishing
}

std::shared_ptr<const ReferenceBrain::Lookup> ReferenceBrain::lookup() const
{
    std::lock_guard guard(lock_);
    return current_;
}

bool ReferenceBrain::freeRetired()
{
    std::vector<std::shared_ptr<const Lookup>> going;
    {
        std::lock_guard guard(lock_);
        if (retired_.empty())
            return true;
        for (const ReaderSlot& s : readers_)
            if (s.count.load() != 0)
                return false;
        going.swap(retired_);
    }
    return true;  // `going` frees them here
}

std::int32_t ReferenceBrain::bin() const
{
    const long long b = param.get("bin").longLongValue();
    return b >= 1 ? std::int32_t(std::min<long long>(b, 1 << 20)) : 1;
}

kvStatus ReferenceBrain::openWarpFile(const std::string& path)
{
    auto field = std::make_shared<NiftiVolumeFile>();
    if (const kvStatus st = field->open(path))
        return st;
    if (field->dim5 != 3 || field->intentCode != 1007 || field->datatype != 16)
        return kStatusError;
    param.set("warpURL", kv::Value(path));
    {
        std::lock_guard guard(lock_);
        warp_ = std::move(field);
    }
    rebuildLookup();
    return 0;
}

kvStatus ReferenceBrain::openInverseWarpedFile(const std::string& path)
{
    auto image = std::make_shared<BioImageNii>();
    if (const int st = image->openFile(path, nullptr))
        return st;
    param.set("inverseWarpedURL", kv::Value(path));
    std::lock_guard guard(lock_);
    inverseWarped_ = std::move(image);
    return 0;
}

kvStatus ReferenceBrain::openAnnotationImage(const std::string& path)
{
    std::shared_ptr<BioImage> image;
    if (pathEndsWithNoCase(path, ".nii") || pathEndsWithNoCase(path, ".nii.gz")) {
        auto nii = std::make_shared<BioImageNii>();
        const int st = nii->openFile(path, nullptr);
        if (st != 0 && st != kStatusNotSupported) {
            errorCodeToMessage(st);
            return errorf("The annotation image \"%@\" was not opened: %@", path, lastErrorMessage());
        }
        // A voxel type the reader does not know is refused with the same sentence as another known one.
        if (st == kStatusNotSupported || nii->pixelType_() != kPixelU16)
            return errorf("The annotation image \"%@\" was not opened: a NIfTI annotation must hold unsigned 16-bit "
                          "region codes.",
                          path);
        image = std::move(nii);
    } else if (pathEndsWithNoCase(path, ".nrrd")) {
        std::unique_ptr<BioImageExternalFormat> nrrd = openNrrdImage(path, false);
        if (!nrrd || nrrd->pixelType_() != kPixelS32)
            return errorf("The annotation image \"%@\" was not opened: an NRRD annotation must hold signed 32-bit "
                          "region codes.",
                          path);
        image = std::shared_ptr<BioImage>(std::move(nrrd));
    }
    param.set("annotationImageURL", kv::Value(path));
    {
        std::lock_guard guard(lock_);
        annotation_ = std::move(image);  // another ending: no annotation
    }
    rebuildLookup();
    return 0;
}

bool ReferenceBrain::setupAcronymTable(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    constexpr std::int64_t kMaxTableBytes = 64 << 20;  // region tables are a few hundred kilobytes
    if (kv::readWholeFile(path, bytes, kMaxTableBytes) != 0 || bytes.empty())
        return false;
    const std::optional<kv::Value> table =
        kv::valueFromJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!table || !table->isArray())
        return false;
    kv::Value rows = kv::Value::array();
    for (const kv::Value& e : table->items()) {
        if (!e.isArray() || e.size() <= 3)
            continue;
        rows.append(kv::Value::dictionaryOf(
            {{"index", e.at(0)}, {"rgb", e.at(1)}, {"acronym", e.at(2)}, {"fullname", e.at(3)}}));
    }
    if (rows.size() == 0)
        return false;
    param.set("acronymArrayURL", kv::Value(path));
    regionRows = rows;
    selectedRows.clear();
    return true;
}

std::vector<int> ReferenceBrain::selectedIndice() const
{
    std::vector<int> out;
    for (std::size_t r : selectedRows)
        out.push_back(r < regionRows.size() ? regionRows.at(r).get("index").intValue() : 0);
    return out;
}

bool ReferenceBrain::hasAnnotation() const
{
    std::lock_guard guard(lock_);
    return annotation_ != nullptr;
}

bool ReferenceBrain::hasWarp() const
{
    std::lock_guard guard(lock_);
    return warp_ != nullptr;
}

std::shared_ptr<BioImage> ReferenceBrain::inverseWarped() const
{
    std::lock_guard guard(lock_);
    return inverseWarped_;
}

std::shared_ptr<BioImage> ReferenceBrain::annotation() const
{
    std::lock_guard guard(lock_);
    return annotation_;
}

void ReferenceBrain::rebuildLookup()
{
    auto l = std::make_shared<Lookup>();
    {
        std::lock_guard guard(lock_);
        l->annotation = annotation_;
        l->warp = warp_;
    }
    l->bin = bin();
    if (l->annotation) {
        BioImage& a = *l->annotation;
        planeSizeOf(a, l->width, l->height);
        l->depth = std::max(1, a.planeCount);
        l->wide = a.pixelType_() == kPixelS32;
        l->planes = static_cast<const std::uint8_t*>(a.frameData(0, 0, 0, 0));
        const std::int64_t bytes = l->width * l->height * (l->wide ? 4 : 2);
        l->planeBytes = bytes;
        if (l->depth > 1 && l->planes) {
            const auto* next = static_cast<const std::uint8_t*>(a.frameData(0, 0, 0, 1));
            if (!next || next - l->planes < bytes)
                l->depth = 1;  // planes this lookup cannot step through: the first alone
            else
                l->planeBytes = next - l->planes;
        }
    }
    if (l->warp && l->warp->voxels && l->warp->length >= l->warp->voxelOffset) {
        l->field = l->warp->voxels;
        l->fieldBytes = std::int64_t(l->warp->length - l->warp->voxelOffset);
        l->W1 = l->warp->dims[0], l->H1 = l->warp->dims[1], l->D1 = l->warp->dims[2];
        l->T1 = std::max(1, l->warp->dims[3]);
    }
    {
        std::lock_guard guard(lock_);
        if (current_)
            retired_.push_back(current_);
        current_ = l;
    }
    currentRaw_.store(l.get());
    if (!freeRetired()) {
        // Lookups of the old volumes are under way: try again from the main loop.
        std::weak_ptr<bool> alive = alive_;
        auto again = std::make_shared<std::function<void()>>();
        *again = [this, alive, again] {
            if (alive.lock() && !freeRetired())
                kv::dispatch::async(*again);
        };
        kv::dispatch::async(*again);
    }
}

void ReferenceBrain::setBin(std::int64_t b)
{
    param.set("bin", kv::Value(std::int64_t(b >= 1 ? b : 1)));
    rebuildLookup();
}

int ReferenceBrain::codeAt(std::int32_t x, std::int32_t y, std::int32_t z) const
{
    static std::atomic<unsigned> nextSlot{0};
    thread_local const unsigned slot = nextSlot.fetch_add(1) % 32;
    ReaderSlot& mine = readers_[slot];
    mine.count.fetch_add(1);  // before the pointer is read (both sequentially consistent)
    const Lookup* l = currentRaw_.load();
    const int code = l ? l->codeAt(x, y, z) : 0;
    mine.count.fetch_sub(1, std::memory_order_release);
    return code;
}

int ReferenceBrain::Lookup::codeAt(std::int32_t x, std::int32_t y, std::int32_t z) const
{
    if (!planes)
        return 0;
    std::int32_t ax = x, ay = y, az = z;
    if (field) {
        const std::int64_t xi = x / bin, yi = y / bin;
        if (x < 0 || y < 0 || z < 0 || xi >= W1 || yi >= H1 || z >= D1)
            return 0;
        const std::int64_t component = D1 * T1 * H1 * W1 * 4;  // bytes from one component to the next
        const std::int64_t at = ((std::int64_t(z) * H1 + yi) * W1 + xi) * 4;
        if (at + 2 * component + 4 > fieldBytes)
            return 0;  // the components follow the first volume: the mapped file's end bounds them
        float w[3];
        for (int c = 0; c < 3; ++c)
            std::memcpy(&w[c], field + at + c * component, 4);
        ax = truncated(float(x) + float(bin) * w[0]);
        ay = truncated(float(y) + float(bin) * w[1]);
        az = truncated(float(z) + w[2]);
    }
    if (ax < 0 || ay < 0 || az < 0 || ax >= width || ay >= height || az >= depth)
        return 0;
    const std::uint8_t* plane = planes + std::int64_t(az) * planeBytes;
    const std::int64_t i = std::int64_t(ay) * width + ax;
    std::int32_t v32;
    std::uint16_t v16;
    if (wide) {
        std::memcpy(&v32, plane + 4 * i, 4);
        return v32;
    }
    std::memcpy(&v16, plane + 2 * i, 2);
    return v16;
}

bool ReferenceBrain::regionMask(const BioImage& host, std::int64_t W, std::int64_t H,
                                std::vector<std::uint8_t>& mask) const
{
    mask.clear();
    const std::shared_ptr<BioImage> annotation = this->annotation();
    const std::vector<int> selected = selectedIndice();
    if (!annotation || !annotation->databuf_valid || W <= 0 || H <= 0 ||
        std::none_of(selected.begin(), selected.end(), [](int c) { return c > 0; }))
        return false;
    const int bx = std::max(1, host.binning.x), by = std::max(1, host.binning.y);
    const rectT<int> r = host.subRects.count() > 0 ? *host.subRects.at(0)
                                                   : rectT<int>(host.frameRect().o.x / bx, host.frameRect().o.y / by,
                                                                host.frameRect().s.x / bx, host.frameRect().s.y / by);
    const double ox = r.o.x + std::min(r.s.x, 0), oy = r.o.y + std::min(r.s.y, 0);
    // Pixel sizes scale the lookup only when both images know theirs: a size
    // against one taken as 1 (a picture's print resolution of 96 pixels per inch,
    // 264.6 µm, against an annotation written without units) would shrink the
    // annotation into a pixel or two of the image. Unknown on either side, a
    // host pixel meets an annotation voxel, as in the region lookup.
    const bool sized = host.scaleBar.pixelSizeUm > 0 && annotation->scaleBar.pixelSizeUm > 0;
    const double p = sized ? double(host.scaleBar.pixelSizeUm) : 1.0;
    const double pa = sized ? double(annotation->scaleBar.pixelSizeUm) : 1.0;
    const bool stepped = host.planeCount > 1 && host.zStepUm > 0 && annotation->planeCount > 1 && annotation->zStepUm > 0;
    const double q = stepped ? double(host.zStepUm) : 1.0, qa = stepped ? double(annotation->zStepUm) : 1.0;
    auto positive = [](double v) { return v > 0 ? v : 1.0; };
    const double rh = positive(host.pixelAspectRatio), ra = positive(annotation->pixelAspectRatio);
    const int abx = std::max(1, annotation->binning.x), aby = std::max(1, annotation->binning.y);
    const std::int64_t h = std::min<std::int64_t>(host.currentZ, std::max(1, host.planeCount) - 1);
    const std::int64_t k = annotation->planeCount > 1 ? std::int64_t(q * double(h) / qa) : 0;
    if (k < 0 || k >= std::max(1, annotation->planeCount))
        return false;
    const void* plane = annotation->frameData(0, 0, 0, k);
    std::int64_t aw = 0, ah = 0;
    planeSizeOf(*annotation, aw, ah);
    if (!plane)
        return false;
    const bool wide = annotation->pixelType_() == kPixelS32;
    // Codes to paint, sorted for the lookup of every pixel.
    std::vector<int> codes;
    for (int c : selected)
        if (c > 0)
            codes.push_back(c);
    std::sort(codes.begin(), codes.end());
    mask.assign(std::size_t(W * H), 0);
    const double sx = bx * p / (abx * pa), sy = by * rh * p / (aby * ra * pa);
    // The annotation column of every host column, once.
    std::vector<std::int64_t> column(static_cast<std::size_t>(W));
    for (std::int64_t j = 0; j < W; ++j)
        column[std::size_t(j)] = std::int64_t((ox + double(j)) * sx);
    kv::dispatch::parallelFor(std::size_t(H), [&](std::size_t i) {
        const std::int64_t ay = std::int64_t((oy + double(i)) * sy);
        if (ay < 0 || ay >= ah)
            return;
        std::uint8_t* out = mask.data() + i * std::size_t(W);
        int last = 0;
        bool lastPaints = false;
        for (std::int64_t j = 0; j < W; ++j) {
            const std::int64_t ax = column[std::size_t(j)];
            if (ax < 0 || ax >= aw)
                continue;
            const std::int64_t at = ay * aw + ax;
            const int code = wide ? static_cast<const std::int32_t*>(plane)[at] : static_cast<const std::uint16_t*>(plane)[at];
            if (code != last) {  // neighbouring pixels mostly share their region
                last = code;
                lastPaints = code > 0 && std::binary_search(codes.begin(), codes.end(), code);
            }
            if (lastPaints)
                out[j] = 255;
        }
    });
    return true;
}

std::vector<std::string> registrationArguments(const std::string& reference, const std::string& moving,
                                               const std::string& prefix, const std::string& mask)
{
    std::vector<std::string> a{"-d", "3", "-f", reference, "-m", moving, "-o", prefix, "-p", "f"};
    if (!mask.empty()) {
        a.push_back("-x");
        a.push_back(mask);
    }
    return a;
}

bool pathEndsWithNoCase(const std::string& path, std::string_view tail)
{
    if (path.size() < tail.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower((unsigned char)path[path.size() - tail.size() + i]) != std::tolower((unsigned char)tail[i]))
            return false;
    return true;
}
