// Supplies the procedure that smooths an image by averaging neighbours. blur unpacks and checks
// the parameters into one Blur record, then picks the method by depth: a single slice gets a 3 x 3
// mean for each channel but alpha, and a deeper luminance stack gets the mean of a voxel and its
// six face neighbours. Samples on the region's border are not written, so what the destination
// holds there stays.
#define NS_MODULE "ns/src/image/nspixelblur"
#include <cmath>
#include <cstring>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"

namespace {

// A variadic %llu needs exactly this type, whatever integer nssize is.
unsigned long long llu(nssize n)
{
    return static_cast<unsigned long long>(n);
}

struct Blur {
    NsPixelType type;
    const nsuint8* src;
    nsuint8* dest;
    // row and slice are strides in bytes; blur sets them once the type is known to be valid.
    nssize width, height, length, row_align, row, slice;
    const NsPixelRegion* region;
    NsProgress* progress;
};

nserror blurSlice(const Blur& b)
{
    ns_verify( 1 == b.length );
    nsfloat kernel[9];
    for (nsfloat& w : kernel)
        w = 1.0f / 9.0f;
    const nssize rx = b.region->x, ry = b.region->y, rw = b.region->width, rh = b.region->height;
    NsPixelInfo info;
    ns_pixel_info(&info, b.type);
    // Each channel owns an equal share of the progress, alpha included: with 3 channels and rh 6,
    // the second channel at r - ry = 2 reports 33.3 + 2/4 * 33.3 = 50.
    const nsfloat band = 100.0f / nsfloat(info.num_channels);
    ns_progress_update(b.progress, 0);
    nssize k = 0;
    bool cancelled = false;
    for (const NsPixelChannel* ch = info.first; ch; ch = ch->next, ++k) {
        if (ns_ascii_streq(ch->name, "alpha"))
            continue;
        const NsPixelChannelReadFloatFunc read = ns_pixel_channel_reader_float(b.type, ch->index);
        const NsPixelChannelWriteFloatFunc write = ns_pixel_channel_writer_float(b.type, ch->index);
        // No 3 x 3 window fits, and the loop bounds below subtract 3.
        if (rw <= 2 || rh <= 2)
            continue;
        const nsfloat bandStart = nsfloat(k) * band;
        // r and c are the window's top left corner and the result goes to its centre: ry 0 and rh
        // 5 give r from 0 to 2 and written rows 1 to 3.
        for (nssize r = ry; r <= ry + rh - 3; ++r) {
            if (cancelled || ns_progress_cancelled(b.progress)) {
                // The flag outlives the break, so the remaining channels stop at their first row.
                // Rows already written stay, and the result is still NS_NO_ERROR.
                cancelled = true;
                break;
            }
            ns_progress_update(b.progress, bandStart + nsfloat(r - ry) / nsfloat(rh - 2) * band);
            for (nssize c = rx; c <= rx + rw - 3; ++c) {
                nsfloat sum = 0;
                for (nssize dy = 0; dy < 3; ++dy) {
                    const nsuint8* row = b.src + (r + dy) * b.row;
                    for (nssize dx = 0; dx < 3; ++dx)
                        sum += read(row, c + dx) * kernel[dy * 3 + dx];
                }
                write(b.dest + (r + 1) * b.row, c + 1, sum);
            }
        }
    }
    ns_progress_update(b.progress, 100);
    return NS_NO_ERROR;
}

template <class T>
nserror blurStack(const Blur& b)
{
    const NsPixelRegion& r = *b.region;
    if (b.progress)
        ns_progress_set_title(b.progress, "Blur");
    ns_progress_update(b.progress, 0);
    // The first and last slices lack a neighbour on one side, so with fewer than 3 slices nothing
    // is written.
    if (r.length < 3) {
        ns_progress_update(b.progress, 100);
        return NS_NO_ERROR;
    }
    const bool inPlace = b.dest == b.src;
    auto at = [&](const nsuint8* base, nssize x, nssize y, nssize z) -> T {
        T v;
        std::memcpy(&v, base + z * b.slice + y * b.row + x * sizeof(T), sizeof(T));
        return v;
    };
    for (nssize k = 1; k + 1 < r.length; ++k) {
        if (ns_progress_cancelled(b.progress))
            return NS_NO_ERROR;
        ns_progress_update(b.progress, nsfloat(k) / nsfloat(r.length) * 100.0f);
        if (r.width < 3 || r.height < 3)
            continue;
        const nssize z = r.z + k;
        for (nssize j = 1; j + 1 < r.height; ++j) {
            const nssize y = r.y + j;
            for (nssize i = 1; i + 1 < r.width; ++i) {
                const nssize x = r.x + i;
                const nsuint8* s = inPlace ? b.dest : b.src;
                const nsint64 sum = nsint64(at(s, x, y, z)) + at(s, x - 1, y, z) + at(s, x + 1, y, z) +
                                    at(s, x, y - 1, z) + at(s, x, y + 1, z) + at(s, x, y, z - 1) + at(s, x, y, z + 1);
                // Centre 14 and six neighbours of 10 sum to 74, and 74 / 7 = 10.57 rounds to 11. A
                // mean never exceeds its largest sample, so it fits T.
                const T out = T(std::lround(nsfloat(sum) / 7.0f));
                // In place, the result goes to the sample's own position; otherwise the region's
                // corner lands at the start of dest, with the strides of the full image. With r.x
                // 10 and i 1, column 11 is read as the centre and column 1 is written.
                nsuint8* d = inPlace ? b.dest + z * b.slice + y * b.row + x * sizeof(T)
                                     : b.dest + k * b.slice + j * b.row + i * sizeof(T);
                std::memcpy(d, &out, sizeof(T));
            }
        }
    }
    ns_progress_update(b.progress, 100);
    return NS_NO_ERROR;
}

nserror blur(NsClosure*, NsValue* params, nssize, NsValue*)
{
    Blur b;
    b.type = ns_value_get_pixel_type(params + 0);
    b.src = static_cast<const nsuint8*>(ns_value_get_const_pointer(params + 1));
    b.width = ns_value_get_size(params + 2);
    b.height = ns_value_get_size(params + 3);
    b.length = ns_value_get_size(params + 4);
    b.row_align = ns_value_get_size(params + 5);
    b.dest = static_cast<nsuint8*>(ns_value_get_pointer(params + 6));
    b.region = ns_value_get_pixel_region(params + 7);
    b.progress = ns_value_get_progress(params + 8);
    const bool known = b.type > NS_PIXEL_UNSUPPORTED && b.type < NS_PIXEL_NUM_TYPES;
    const bool stackType = b.type == NS_PIXEL_LUM_U8 || b.type == NS_PIXEL_LUM_U12 || b.type == NS_PIXEL_LUM_U16;
    if (!known || (b.length > 1 && !stackType))
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-blur", 344), b.type,
                                          "_ns_pixel_proc_blur");
    b.row = ns_pixel_buffer_row_size(b.type, b.width, b.row_align);
    b.slice = b.row * b.height;
    // Must live until the blur below returns, as b.region may point to it.
    NsPixelRegion scratch;
    b.region = ns_pixel_region_or_all(b.region, &scratch, b.width, b.height, b.length);
    ns_pixel_region_verify(b.region, b.width, b.height, b.length);
    const NsPixelRegion* r = b.region;
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-blur::__FUNCTION__( pixel_type=\"%s\", src_pixels=%p, width=%llu, "
                 "height=%llu, length=%llu, row_align=%llu, dest_pixels=%p, "
                 "region={x:%llu,y:%llu,z:%llu,width:%llu,height:%llu,length:%llu}, progress=%p )",
                 ns_pixel_type_to_string(b.type), static_cast<const void*>(b.src), llu(b.width), llu(b.height),
                 llu(b.length), llu(b.row_align), static_cast<void*>(b.dest), llu(r->x), llu(r->y), llu(r->z),
                 llu(r->width), llu(r->height), llu(r->length), static_cast<void*>(b.progress));
    if (b.length <= 1)
        return blurSlice(b);
    return b.type == NS_PIXEL_LUM_U8 ? blurStack<nsuint8>(b) : blurStack<nsuint16>(b);
}

// blur reads these by position, 0 to 8.
const NsClosureParam kBlurParams[] = {
    {"pixel_type", "NsPixelType"}, {"src_pixels", "nsconstpointer"}, {"width", "nssize"},
    {"height", "nssize"},          {"length", "nssize"},             {"row_align", "nssize"},
    {"dest_pixels", "nspointer"},  {"region", "NsPixelRegion*"},     {"progress", "NsProgress*"},
};

} // namespace

NsProc* ns_pixel_proc_blur()
{
    static NsProc proc;
    proc = NsProc{"_ns_pixel_proc_blur", "Blur", nullptr, nullptr, kBlurParams, 9, {nullptr, "void"}, blur};
    return &proc;
}
