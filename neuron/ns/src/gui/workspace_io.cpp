/*
 * Fills a workspace's volume from host image slices, a series of 2-D files or one 3-D file, and
 * writes the volume and its projections out as TIFF or RAW. The read job picks a reader from its
 * request; after an uncancelled success it sets the regions and, when there is a window, the
 * display range and projections. The readers gather the brightest pixel in the workspace's
 * max_intensity, which decides at the end whether 16-bit data is marked 12-bit. Volume writing
 * goes through a request handed to a second job, which writes the applied region whole or slice by
 * slice. A cancelled read returns 0 like a successful one, so the read job asks the progress
 * context before it uses the volume.
 */
#include "neuron/ns/src/gui/workspace_io.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/model/nsmodel-stats.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"

namespace {

// The readers check the depth before they call this; the write job instead relies on
// NS_PIXEL_UNSUPPORTED for other depths, where it means that no conversion is wanted.
NsPixelType type_of_bits(nsint64 bits)
{
    switch (bits) {
    case 8: return NS_PIXEL_LUM_U8;
    case 12: return NS_PIXEL_LUM_U12;
    case 16: return NS_PIXEL_LUM_U16;
    default: return NS_PIXEL_UNSUPPORTED;
    }
}

// Storage size of one pixel, not its significant bits: 12-bit pixels take 2 bytes, the same as
// 16-bit ones.
nssize bytes_of_bits(nsint64 bits)
{
    return bits <= 8 ? 1 : 2;
}

// Stores the code as the application's last error and hands it back, so that one return statement
// does both. The read job reports the stored value, not the returned one, so a failure that
// skipped this step would be reported wrongly.
nsint fail(nsint code)
{
    app_set_last_error(code);
    return code;
}

// A 16-bit volume whose brightest pixel fits 12 bits is marked 12-bit (its
// storage stays 16 bits a pixel).
void mark_12_bit(HWorkspace ws, NsImage* volume)
{
    ns_println("max_intensity = %llu", (unsigned long long)ws->max_intensity);
    // 4095 is the largest 12-bit value: a maximum of 4095 marks the volume 12-bit, 4096 leaves it
    // 16-bit. Only the pixel info changes, no pixel is touched.
    if (ns_image_pixel_type(volume) == NS_PIXEL_LUM_U16 && ws->max_intensity <= 4095)
        ns_pixel_info(&volume->pixel_info, NS_PIXEL_LUM_U12);
}

// The largest value of a 16-bit or 8-bit buffer.
nsuint64 max_of(const void* pixels, nssize count, nssize bytes)
{
    // An empty buffer gives 0, which leaves a running maximum unchanged when the caller merges it.
    nsuint64 m = 0;
    if (bytes == 1) {
        const auto* p = static_cast<const nsuint8*>(pixels);
        for (nssize i = 0; i < count; ++i)
            m = std::max<nsuint64>(m, p[i]);
    } else {
        const auto* p = static_cast<const nsuint16*>(pixels);
        for (nssize i = 0; i < count; ++i)
            m = std::max<nsuint64>(m, p[i]);
    }
    return m;
}

// Makes the volume, its pages present (huge ones where the kernel has them
// free): the workers fault them in, a run of 2 MiB each (one page table
// each), before the slices are written. Written slice by slice instead, they
// would fault on one thread, or on several threads queuing for the same page
// table.
nserror create_volume(NsImage* volume, NsPixelType type, nssize w, nssize h, nssize n)
{
    const nserror e = ns_image_create(volume, type, w, h, n, 1);
    if (ns_is_error(e))
        return e;
    // The advice has to come before the first write to the pixels, since it can only influence
    // pages that are not yet present.
    kv::adviseLargePages(ns_image_pixels(volume), std::int64_t(ns_image_size(volume)));
    constexpr std::uintptr_t kRun = std::uintptr_t(2) << 20;
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(ns_image_pixels(volume));
    // The start is rounded up and the end down to whole pages, because madvise needs a
    // page-aligned address and the pages at the edges may be shared with other data. With
    // 4096-byte pages, a start of 0x1010 gives 0x2000.
    const std::uintptr_t from = (start + page - 1) / page * page;
    const std::uintptr_t to = (start + ns_image_size(volume)) / page * page;
    // Below 8 runs (16 MiB) the volume is left to fault in as it is written. The first test also
    // guards the unsigned subtraction, which would wrap if no whole page lay inside the buffer.
    if (to <= from || to - from < 8 * kRun)
        return e;
    // The run count is rounded up and the last run is cut to what remains: 17 MiB makes 9 runs,
    // the ninth of 1 MiB.
    kv::dispatch::parallelFor((to - from + kRun - 1) / kRun, [&](std::size_t k) {
        const std::uintptr_t at = from + k * kRun;
        // Only a hint: pages it leaves out fault when written.
        (void)::madvise(reinterpret_cast<void*>(at), std::min(kRun, to - at), MADV_POPULATE_WRITE);
    });
    return e;
}

// Copies a plane with all workers.
void copy_plane(void* into, const void* from, nssize bytes)
{
    // Pieces are 128 KiB; a plane of up to two pieces is copied on the calling thread. A plane of
    // 300000 bytes is split into 3 pieces, the last one holding 300000 - 262144 = 37856 bytes. The
    // pieces do not overlap, so the workers need no lock.
    constexpr nssize kPiece = nssize(1) << 17;
    if (bytes <= 2 * kPiece) {
        std::memcpy(into, from, bytes);
        return;
    }
    kv::dispatch::parallelFor((bytes + kPiece - 1) / kPiece, [&](std::size_t k) {
        const nssize at = k * kPiece;
        std::memcpy(static_cast<nsuint8*>(into) + at, static_cast<const nsuint8*>(from) + at,
                    std::min(kPiece, bytes - at));
    });
}

} // namespace

nsint workspace_read_raw_pixels(const nschar* file_name, nssize bytes, nspointer buffer)
{
    // The file must hold the whole volume the raw settings describe; the
    // buffer is the caller's, never a null one.
    if (!buffer || bytes == 0)
        return fail(5);
    struct stat st;
    if (!file_name || ::stat(file_name, &st) != 0)
        return fail(2);
    // A longer file is accepted and its tail ignored. Testing the size before reading means a file
    // that is too short leaves the buffer untouched.
    if (nssize(st.st_size) < bytes)
        return fail(7);
    std::FILE* f = std::fopen(file_name, "rb");
    if (!f)
        return fail(2);
    const std::size_t n = std::fread(buffer, 1, bytes, f);
    std::fclose(f);
    // A read that stops early gives 3, and the buffer may then be partly overwritten.
    return n == bytes ? 0 : fail(3);
}

// Slice 0 fixes the type, width and height and creates the volume; a later slice that differs
// gives 11 for the type or 12 for the size. A host image takes precedence over a series. With
// neither, n is 0, the loop does not run and the volume stays as it was. Failures found after a
// slice was read, and cancellation, clear the volume so that no half-filled one remains.
nsint workspace_read_2d_sequence(HWorkspace ws, NsImage* volume, const NsImageDir* series, NsHostImage* host,
                                 nsint64 host_frame, nsint64 host_channel)
{
    const nssize n = host ? host->zCount() : (series ? ns_image_dir_size(series) : 0);
    NsProgress progress;
    workspace_progress_init(&progress);
    // The progress display is begun only for files, and the matching end below is under the same
    // condition.
    if (!host) {
        ns_progress_set_title(&progress, "Reading files...");
        ns_progress_num_iters(&progress, n);
        ns_progress_begin(&progress);
    }
    nslistiter file = series ? ns_image_dir_begin(series) : nullptr;
    NsPixelType type = NS_PIXEL_LUM_U1;
    nssize width = 0, height = 0;
    for (nssize i = 0; i < n; ++i) {
        nsint64 bits = 0;
        nssize w = 0, h = 0;
        void* first = nullptr; // slice 0's pixels, owned here until the volume exists
        if (host) {
            w = host->width(), h = host->height();
            bits = host->fileDepth();
            if (bits != 8 && bits != 12 && bits != 16) {
                ns_image_clear(volume);
                return fail(9);
            }
            const nssize bpp = nssize(host->bytesPerPixel());
            // The host's current z and its frame combining are borrowed for this slice and put
            // back. The restoring calls stand before the null test on src, so a failed slice also
            // leaves the host as it was found.
            const nsint64 z = host->currentZ();
            host->setCurrentZ(nsint64(i));
            bool flag = false;
            nsint32 count = 1;
            host->frameCombining(flag, count);
            // Combining is switched off just for the fetch, so that slicePixels is asked for the
            // single frame host_frame.
            host->setFrameCombining(false, 1);
            const void* src = host->slicePixels(host_frame, host_channel, nsint64(i));
            host->setFrameCombining(flag, count);
            // The maximum is asked for while the current z is still i, before the old z returns.
            // Negative maxima are raised to 0 because converting a negative double to an unsigned
            // integer is undefined.
            const nsuint64 m = nsuint64(std::max(0.0, host->maxOfFrame(host_frame, host_channel)));
            host->setCurrentZ(z);
            if (!src) {
                ns_image_clear(volume);
                return fail(3);
            }
            ws->max_intensity = std::max(ws->max_intensity, m);
            if (i == 0) {
                type = type_of_bits(bits);
                width = w, height = h;
                if (ns_is_error(create_volume(volume, type, w, h, n)))
                    return fail(1);
            } else {
                if (type_of_bits(bits) != type) {
                    ns_image_clear(volume);
                    return fail(11);
                }
                if (w != width || h != height) {
                    ns_image_clear(volume);
                    return fail(12);
                }
            }
            // The slice is copied as one block of w * h pixels, which relies on rows without
            // padding on both sides. The continue then skips the file-only steps at the end of the
            // loop.
            copy_plane(ns_image_slice(volume, i), src, w * h * bpp);
            continue;
        } else {
            if (ns_progress_cancelled(&progress)) {
                ns_image_clear(volume);
                return 0;
            }
            const nschar* name = ns_image_dir_entry_name(file);
            file = ns_image_dir_next(file);
            GuiImageFile record;
            gui_image_file_init(&record);
            nsint code;
            // The size is unknown until the first file is read, so the reader allocates that
            // slice's buffer itself. Later files are read straight into their slice of the volume,
            // with slice_size passed along, which saves a copy.
            if (i == 0)
                code = gui_read_image_file_alloc(&record, name, nullptr, &ws->max_intensity);
            else
                code = gui_read_image_file_into(&record, name, ns_image_slice(volume, i), volume->slice_size,
                                                &ws->max_intensity);
            if (code != 0) {
                gui_image_file_free(&record);
                ns_image_clear(volume);
                return code;
            }
            // Asked a second time because the user may cancel while the file is being read; a
            // cancelled slice must not be taken as complete.
            if (ns_progress_cancelled(&progress)) {
                gui_image_file_free(&record);
                ns_image_clear(volume);
                return 0;
            }
            if (record.length > 1) {
                ns_println("File is not 2D!");
                gui_image_file_free(&record);
                ns_image_clear(volume);
                return fail(5);
            }
            w = record.width, h = record.height, bits = record.bits;
            if (bits != 8 && bits != 12 && bits != 16) {
                gui_image_file_free(&record);
                ns_image_clear(volume);
                return fail(9);
            }
            if (gui_file_type(name) == GUI_FILE_RAW) {
                // The raw reader gives the size only: the pixels come from the file here.
                const nssize bytes = w * h * bytes_of_bits(bits);
                if (i == 0) {
                    // At least one byte is requested, since malloc(0) may return null and would
                    // look like a lack of memory. A size of zero is instead refused by
                    // workspace_read_raw_pixels with code 5.
                    record.pixels = std::malloc(bytes ? bytes : 1);
                    if (!record.pixels)
                        return fail(1);
                }
                void* into = i == 0 ? record.pixels : (i > 0 && w == width && h == height ? ns_image_slice(volume, i)
                                                                                          : nullptr);
                if (into) {
                    if (const nsint c = workspace_read_raw_pixels(name, bytes, into)) {
                        gui_image_file_free(&record);
                        ns_image_clear(volume);
                        return c;
                    }
                    ws->max_intensity = std::max(ws->max_intensity, max_of(into, w * h, bytes_of_bits(bits)));
                }
            }
            if (i > 0) {
                if (type_of_bits(bits) != type) {
                    gui_image_file_free(&record);
                    ns_image_clear(volume);
                    return fail(11);
                }
                if (w != width || h != height) {
                    gui_image_file_free(&record);
                    ns_image_clear(volume);
                    return fail(12);
                }
            }
            // Ownership of the buffer moves from the record to first, and the record's pointer is
            // cleared so that only one of them can free it.
            first = record.pixels;
            record.pixels = nullptr;
            ns_progress_next_iter(&progress);
        }
        // Reached by files only: the host branch has already created the volume and copied its
        // slice.
        if (i == 0) {
            type = type_of_bits(bits);
            width = w, height = h;
            if (ns_is_error(create_volume(volume, type, w, h, n))) {
                std::free(first);
                return fail(1);
            }
            std::memcpy(ns_image_slice(volume, 0), first, w * h * bytes_of_bits(bits));
        }
        std::free(first);
    }
    if (!host) {
        ns_progress_update(&progress, 100);
        ns_progress_end(&progress);
    }
    // Marking waits for the last slice, as any slice may hold the brightest pixel: 3000 in slice 0
    // and 20000 in slice 5 must stay 16-bit. Marking earlier would also upset the comparison of
    // later slices with the first one's type.
    mark_12_bit(ws, volume);
    return 0;
}

// Unlike the series reader, this one makes no second copy: the volume is wrapped around the buffer
// that the file was read into. The volume is not touched until all checks have passed, so failure
// or cancellation leaves it as it was.
nsint workspace_read_3d_file(HWorkspace ws, NsImage* volume, const nschar* file_name, GuiProgressContext* context)
{
    gui_progress_set_current(context);
    NsProgress progress;
    workspace_progress_init(&progress);
    ns_progress_set_title(&progress, "Reading file...");
    ns_progress_begin(&progress);
    GuiImageFile record;
    gui_image_file_init(&record);
    if (const nsint code = gui_read_image_file_alloc(&record, file_name, &progress, &ws->max_intensity))
        return code;
    ns_progress_end(&progress);
    if (ns_progress_cancelled(&progress)) {
        gui_image_file_free(&record);
        return 0;
    }
    if (record.bits != 8 && record.bits != 12 && record.bits != 16) {
        gui_image_file_free(&record);
        return fail(9);
    }
    if (!record.pixels) {
        // A RAW file: its size is the raw settings'; the file must hold that many bytes.
        const nssize bytes = record.width * record.height * record.length * bytes_of_bits(record.bits);
        // Tested apart from the allocation so that empty settings give 5 and a lack of memory
        // gives 1.
        if (bytes == 0)
            return fail(5);
        record.pixels = std::malloc(bytes);
        if (!record.pixels)
            return fail(1);
        if (const nsint code = workspace_read_raw_pixels(file_name, bytes, record.pixels)) {
            gui_image_file_free(&record);
            return code;
        }
        // Dividing by the pixel size turns bytes back into a pixel count: 100 x 100 x 10 pixels at
        // 12 bits take 200000 bytes and hold 100000 values.
        ws->max_intensity =
            std::max(ws->max_intensity, max_of(record.pixels, bytes / bytes_of_bits(record.bits), bytes_of_bits(record.bits)));
    }
    ns_image_buffer(volume, type_of_bits(record.bits), record.width, record.height, record.length, 1, record.pixels);
    volume->owns_pixels = NS_TRUE; // the file's buffer passes to the volume
    record.pixels = nullptr;
    mark_12_bit(ws, volume);
    return 0;
}

// Each way out calls gui_progress_done once and then leaves. The source fields are copied into the
// workspace before reading, so they are set even if the read fails.
void workspace_read_job(GuiProgressContext* context, nspointer)
{
    gui_progress_set_current(context);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    auto* request = static_cast<WorkspaceReadRequest*>(data);
    HWorkspace ws = request->workspace;
    ws->host_image = request->host_image;
    ws->host_frame = request->host_frame;
    ws->host_channel = request->host_channel;
    nsint code;
    if (!request->is_3d) {
        ns_print("Reading 2D sequence... ");
        code = workspace_read_2d_sequence(ws, &ws->volume, request->series, request->host_image, request->host_frame,
                                          request->host_channel);
    } else {
        ns_print("Reading 3D file... ");
        code = workspace_read_3d_file(ws, &ws->volume, ws->file_name, context);
    }
    if (code != 0) {
        ns_println("error");
        gui_progress_done(context, app_last_error());
        return;
    }
    ns_println("OK");
    // A cancelled read also returns 0, possibly with a cleared volume, so this test must precede
    // everything that uses the volume's size or pixels.
    if (gui_progress_cancelled(context)) {
        gui_progress_done(context, 0);
        return;
    }
    ws->window = request->window;
    // Without a window there is no slider to set and no projection is allocated or started, but
    // the regions below are still set.
    if (ws->window) {
        if (NeuronTracerWindowControl* c = gui_window_control(ws->window))
            c->setupDispRangeSlider(nsdouble(ws->max_intensity), 0, nsdouble(ws->max_intensity));
        if (ns_is_error(workspace_allocate_projections(ws))) {
            app_set_last_error(1);
            gui_progress_done(context, 1);
            return;
        }
    }
    const NsImage* v = &ws->volume;
    ns_cubei_zero(&ws->roi);
    // The corners are inclusive, so a width of 512 gives c2.x = 511. They are stored as nsint16,
    // which holds coordinates up to 32767.
    ws->roi.c2.x = nsint16(ns_image_width(v) - 1);
    ws->roi.c2.y = nsint16(ns_image_height(v) - 1);
    ws->roi.c2.z = nsint16(ns_image_length(v) - 1);
    // Both regions cover the whole volume before the projections are started, so no region of a
    // previous volume is left in force.
    ws->applied_roi = ws->roi;
    if (ws->window)
        workspace_start_projections(ws);
    gui_progress_done(context, 0);
}

// ---- writing ----

namespace {

// The strings are borrowed from the caller of workspace_write_volume and must outlive the job.
struct WriteRequest {
    HWorkspace workspace;
    const nschar* prefix;
    const nschar* extension;
    nsint32 zero_pad;
    nsint32 per_slice;
    nsint32 bits;
};

void write_job(GuiProgressContext* context, nspointer param)
{
    gui_progress_set_current(context);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    const auto* r = static_cast<const WriteRequest*>(data);
    // Only whether param is null matters: a non-null pointer selects TIFF, null selects RAW. What
    // it points to is not read.
    const bool tiff = param != nullptr;
    HWorkspace ws = r->workspace;
    NsProgress progress;
    workspace_progress_init(&progress);
    ns_progress_update(&progress, 0);
    const NsPixelType want = type_of_bits(r->bits);
    const NsPixelType have = ns_image_pixel_type(&ws->volume);
    // NS_PIXEL_UNSUPPORTED tells the writers to keep the stored type. Asking for 12 bits from a
    // 16-bit volume converts; asking for 16 from it, or for an unknown depth, does not.
    const NsPixelType conv = want != NS_PIXEL_UNSUPPORTED && want != have ? want : NS_PIXEL_UNSUPPORTED;
    const NsPixelRegion region = workspace_applied_region(ws);
    auto write = [&](const NsPixelRegion& part, const nschar* name) {
        return tiff ? ns_image_write_tiff(&ws->volume, &part, name, conv, nullptr)
                    : ns_image_write_raw(&ws->volume, &part, name, conv, nullptr);
    };
    // The first failure ends the run and is its result: the files written
    // before it stay, a file it could not replace keeps its old content.
    nserror failed = NS_NO_ERROR;
    if (!r->per_slice) {
        const std::string name = std::string(r->prefix) + r->extension;
        failed = write(region, name.c_str());
    } else {
        ns_progress_set_title(&progress, "Writing files...");
        for (nssize k = 0; k < region.length && !ns_is_error(failed); ++k) {
            nschar name[1024];
            // File numbers start at 1 whatever the region's first slice is: with region.z = 10,
            // slice 10 gets number 1 and slice 11 number 2. A name that cannot be built becomes
            // the failure that ends the loop.
            if (app_series_file_name(r->prefix, r->extension, r->zero_pad, k + 1, region.length, name, sizeof name)) {
                NsPixelRegion one = region;
                one.z = region.z + k;
                one.length = 1;
                failed = write(one, name);
            } else
                failed = ns_error_make(NS_ERROR_NAMETOOLONG, NS_ERROR_LEVEL_RECOVERABLE);
            // Integer percentage of the slices before this one: 4 slices show 0, 25, 50 and 75,
            // and the 100 comes after the loop.
            ns_progress_update(&progress, nsfloat(k * 100 / region.length));
            if (ns_progress_cancelled(&progress))
                break;
        }
    }
    ns_progress_update(&progress, 100);
    // Cancellation outranks a failure, so a run that had both reports 0.
    gui_progress_done(context, ns_progress_cancelled(&progress) ? 0 : nsint(failed));
}

} // namespace

nsint workspace_write_volume(HWorkspace ws, kv::host::Window* window, const nschar* prefix, const nschar* extension,
                             nsint32 zero_pad, nsint32 per_slice, nsint32 bits)
{
    if (!prefix || !extension)
        return 0;
    // The comparison is case-sensitive: ".TIF" matches neither format and returns 0 with nothing
    // written.
    const bool tiff = std::strcmp(extension, ".tif") == 0;
    if (!tiff && std::strcmp(extension, ".raw") != 0)
        return 0;
    // The request lives on this stack frame, so the job must have finished with it when
    // gui_progress_run returns.
    WriteRequest request{ws, prefix, extension, zero_pad, per_slice, bits};
    nsint cancelled = 0;
    // Only the address is used, as a non-null marker for TIFF; its value is never read or written,
    // so sharing it between calls does no harm.
    static int tiffTag;
    const nsint status = gui_progress_run(window, tiff ? &tiffTag : nullptr, write_job, &request, nullptr, &cancelled);
    return cancelled ? 0 : status;
}

nsint workspace_write_projections(HWorkspace ws, const nschar* prefix, const nschar* extension, nsint32 xy_only)
{
    if (!prefix || !extension)
        return 0;
    const bool tiff = std::strcmp(extension, ".tif") == 0;
    if (!tiff && std::strcmp(extension, ".raw") != 0)
        return 0;
    const NsPixelRegion a = workspace_applied_region(ws);
    const NsImage* sources[3] = {&ws->proj_xy, &ws->proj_zy, &ws->proj_xz};
    // Each region is given in its projection's own axes: the second has z across and y down, the
    // third x across and z down. An applied region with z = 10, length 5, y = 20 and height 30
    // becomes x = 10, y = 20, width 5 and height 30 in the second.
    const NsPixelRegion regions[3] = {{a.x, a.y, 0, a.width, a.height, 1},
                                      {a.z, a.y, 0, a.length, a.height, 1},
                                      {a.x, a.z, 0, a.width, a.length, 1}};
    const char* suffix[3] = {"_xy", "_zy", "_xz"};
    // Held until the function returns, file writing included, so that code taking the same lock
    // cannot change the projections between or during the files.
    std::lock_guard<std::mutex> hold(workspace_image_lock(ws));
    for (int i = 0; i < 3; ++i) {
        // xy_only has an effect for TIFF alone; RAW output still writes all three, each with its
        // suffix.
        if (tiff && xy_only && i > 0)
            break;
        NsImage copy;
        ns_image_construct(&copy);
        // The temporary image gets the workspace's procedure tables before it is converted or
        // written.
        ns_image_set_pixel_proc_db(&copy, &ws->pixel_proc_db);
        ns_image_set_io_proc_db(&copy, &ws->io_proc_db);
        const NsImage* src = sources[i];
        // Rows that are not aligned to 1 are converted into a new image with alignment 1.
        // Otherwise copy just wraps the projection's own pixels, and owns_pixels is not set as it
        // is in the 3-D read, because the projection keeps them.
        if (ns_image_row_align(src) != 1) {
            if (const nserror e = ns_image_convert(src, ns_image_pixel_type(src), 1, &copy, nullptr); ns_is_error(e)) {
                ns_image_destruct(&copy);
                return nsint(e);
            }
            src = &copy;
        } else {
            ns_image_buffer(&copy, ns_image_pixel_type(src), ns_image_width(src), ns_image_height(src), 1, 1,
                            ns_image_pixels(src));
            src = &copy;
        }
        const std::string name = std::string(prefix) + (tiff && xy_only ? "" : suffix[i]) + extension;
        const nserror e = tiff ? ns_image_write_tiff(src, &regions[i], name.c_str(), NS_PIXEL_UNSUPPORTED, nullptr)
                               : ns_image_write_raw(src, &regions[i], name.c_str(), NS_PIXEL_UNSUPPORTED, nullptr);
        // Destroyed before the result is examined, so that success and failure both release it.
        ns_image_destruct(&copy);
        if (ns_is_error(e))
            return nsint(e);
    }
    return 0;
}

nserror workspace_save_labeling(NsModel* model, const nschar* path)
{
    NsModelStats stats;
    nserror error = ns_model_stats_construct(&stats, model);
    if (!ns_is_error(error))
        error = ns_model_stats_write(&stats, path);
    // Runs after a failed construct too, so construct has to leave stats in a state that can be
    // destroyed. The earlier error is kept and returned.
    ns_model_stats_destruct(&stats);
    return error;
}
