// The command "Deconvolution 3D...": its dialog, the result image and the
// worker that deconvolves every stack of the source into it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "processing/deconvolution3D.h"
#include "image/sequence/resultSequence.h"
#include "processing/workProgress.h"

// The factory sits in a function-local static, built on the first call, because
// kdWorkProgressInstalled assigns it during static initialisation, when a plain global in another
// source file might not be constructed yet. It is empty until something assigns it, so callers
// must test it before calling.
std::function<std::shared_ptr<WorkProgress>(BioImage&)>& WorkProgress::maker()
{
    static std::function<std::shared_ptr<WorkProgress>(BioImage&)> m;
    return m;
}

namespace deconvolution3D {

namespace {

const char* const kSigma = "DialogDeconvolution3Dclarity_sigma";
const char* const kSigmaZ = "DialogDeconvolution3Dclarity_sigmaZ";
const char* const kIterations = "DialogDeconvolution3Dclarity_iter";
const char* const kFloatData = "DialogDeconvolution3Dclarity_fpdata";

// The same test as in sigmaInPlanes, and the two must agree: the dialog labels the axial sigma by
// this one, while the other decides whether it is divided by the step.
bool zStepValid(const BioImage& image) { return image.planeCount >= 2 && image.zStepUm > 0; }

// Runs job on the main thread and waits for it; answers false when an image it
// needs is gone by then.
bool onMain(const std::function<bool()>& job)
{
    bool ok = false;
    // The job may capture the caller's locals by reference because sync returns only after it has
    // run.
    kv::dispatch::sync([&] { ok = job(); });
    return ok;
}

}  // namespace

// Zero is the fallback for the numbers, so a preference that was never set reads as not positive
// and deconvolution3DCommand puts its own proposal in its place.
Settings storedSettings()
{
    Settings s;
    s.sigma = Pref(kv::Value(std::string(kSigma)), kv::Value(0.0)).doubleForKey(0);
    s.sigmaZ = Pref(kv::Value(std::string(kSigmaZ)), kv::Value(0.0)).doubleForKey(0);
    s.iterations = Pref(kv::Value(std::string(kIterations)), kv::Value(0)).intValue(0);
    s.floatData = Pref(kv::Value(std::string(kFloatData)), kv::Value(false)).boolForKey(false);
    return s;
}

void storeSettings(const Settings& s)
{
    Pref(kv::Value(std::string(kSigma))).setValue(kv::Value(s.sigma));
    Pref(kv::Value(std::string(kSigmaZ))).setValue(kv::Value(s.sigmaZ));
    Pref(kv::Value(std::string(kIterations))).setValue(kv::Value(s.iterations));
    Pref(kv::Value(std::string(kFloatData))).setValue(kv::Value(s.floatData));
}

// Sets up format, calibration and display settings; the deconvolved pixels are left to
// deconvolveImage. status may be null, and it is written on success as well.
std::unique_ptr<SeqImage> makeResultImage(SeqImage& source, bool floatData, int* status)
{
    std::unique_ptr<SeqImage> result = newResultSequence();
    const rectT<int> f = source.firstSubRect();
    const std::int32_t type = resultPixelType(source.pixelType_(), floatData);
    // abs gives positive sizes whichever way the rectangle's sides run. deconvolveImage derives
    // its w and h in the same way, and its writes fit the result's planes only as long as both
    // agree.
    const int st = result->setupFormat(source.binning, std::uint32_t(type), std::abs(f.s.x), std::abs(f.s.y),
                                       std::max<std::int32_t>(source.wavelengthCount, 1), source.frameCount(),
                                       std::max(source.planeCount, 1));
    if (status)
        *status = st;
    if (st != 0)
        return nullptr;
    result->currentZ = std::clamp<std::int64_t>(source.currentZ, 0, result->planeCount - 1);
    result->scaleBar.pixelSizeUm = source.scaleBar.pixelSizeUm;
    // -1 makes zStepValid false for the result too, so a later run on it takes its axial sigma in
    // planes.
    result->zStepUm = zStepValid(source) ? source.zStepUm : -1.0f;
    // The loop ends at the source's allocated frames and passes over those the result has not
    // allocated, so no time entry is read or written for a missing frame.
    for (std::int64_t k = 0; k < result->frameCount() && k < source.allocatedFrames; ++k)
        if (std::int32_t* to = k < result->allocatedFrames ? result->frameTimeEntry(k) : nullptr)
            *to = *source.frameTimeEntry(k);
    BioImage::copyDisplayRanges(source, *result);
    result->zoomPercent = source.zoomPercent;
    result->dataIdString(source.dataId().c_str(), false);
    result->derivedFrom(source);
    return result;
}

// Each stack takes three steps: a main-thread job copies it into V, the calling thread iterates
// into U, and a second main-thread job writes U to the result. An image can close between two
// jobs, so each job tests the liveness token before it touches that image, and neither image is
// used outside the jobs. Call it from a worker thread, so that the iterations do not hold up the
// windows.
int deconvolveImage(SeqImage& source, std::weak_ptr<const void> sourceAlive, SeqImage& result,
                    std::weak_ptr<const void> resultAlive, const heapT<float>& kernel, int iterations,
                    const std::function<void(std::int64_t, std::int64_t)>& progress,
                    const std::function<bool()>& stop)
{
    std::int64_t w = 0, h = 0, n = 1, frames = 0;
    int channels = 1;
    std::int32_t sourceType = 0, resultType = 0;
    // Sizes and types are read once here, so the loops need not ask the images for them off the
    // main thread. The smaller of the two frame and channel counts keeps the indices valid in both
    // images.
    if (!onMain([&] {
            if (sourceAlive.expired() || resultAlive.expired())
                return false;
            const rectT<int> f = source.firstSubRect();
            w = std::abs(f.s.x);
            h = std::abs(f.s.y);
            n = std::max(source.planeCount, 1);
            frames = std::min(source.frameCount(), result.frameCount());
            channels = std::min(std::max<int>(source.wavelengthCount, 1), std::max<int>(result.wavelengthCount, 1));
            sourceType = source.pixelType_();
            resultType = result.pixelType_();
            return true;
        }))
        return 257;
    const std::int64_t plane = w * h;
    const int outBytes = bytesPerPixelOfType(resultType);
    const std::int64_t total = frames * channels;
    for (std::int64_t t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c) {
            if (stop && stop())
                return 257;
            // Both buffers are new for each stack and freed at the end of its pass, so this
            // function holds at most one source stack and one deconvolved stack at a time.
            heapT<float> V, U;
            if (V.allocate(plane * n, true) != 0)
                return -108;
            if (!onMain([&] {
                    if (sourceAlive.expired())
                        return false;
                    for (std::int64_t z = 0; z < n; ++z) {
                        const void* px = source.correctedFramePixels(t, c, 0, z);
                        // A plane without pixels is skipped and its slice of V keeps what allocate
                        // put there, so the stack still has n planes and the later ones keep their
                        // z.
                        if (!px)
                            continue;
                        float* dst = V.data() + z * plane;
                        // The pixels arrive as a pointer of the source's own type, so this one
                        // generic loop converts each type to float.
                        visitPixels(sourceType, px, [&](const auto* p) {
                            for (std::int64_t i = 0; i < plane; ++i)
                                dst[i] = float(p[i]);
                        });
                    }
                    return true;
                }))
                return 257;
            const int st = deconvolveStack(V, w, h, n, kernel, iterations, U, stop);
            if (st == 257)
                return st;
            if (st == -108)
                return st;
            // Only the result has to be alive here: if the source closes during the iterations,
            // the finished stack is still stored, and the next read, if there is one, ends the run
            // with 257.
            if (!onMain([&] {
                    if (resultAlive.expired())
                        return false;
                    for (std::int64_t z = 0; z < n; ++z) {
                        auto* out = static_cast<unsigned char*>(result.frameData(t, c, 0, z));
                        if (!out)
                            continue;
                        const float* src = U.data() + z * plane;
                        for (std::int64_t i = 0; i < plane; ++i)
                            storeValue(src[i], resultType, out + i * outBytes);
                    }
                    // The source may be gone by now, so it is tested again before its range is
                    // copied.
                    if (!sourceAlive.expired() && c < BioImage::maxChannels)
                        result.modeRanges[c] = source.modeRanges[c];
                    // Counts stacks from 1 in loop order: with 3 channels, t = 2 and c = 1 give 2
                    // * 3 + 1 + 1 = 8.
                    if (progress)
                        progress(t * channels + c + 1, total);
                    // A redraw is asked for only while the first time point fills in, once for
                    // each channel.
                    if (t == 0) {
                        result.needsRender = 1;
                        result.setNeedsDisplayInRect(nullptr);
                    }
                    return true;
                }))
                return 257;
        }
    return 0;
}

}  // namespace deconvolution3D

// The order of steps matters: the settings are read and checked first, then the result's window
// opens, then the bar is made in that window, and the worker starts last. The function returns
// while the worker is still running, so whatever the worker uses must be copied, shared or guarded
// by a liveness token, not a reference to a local.
int deconvolution3DCommand(SeqImage& image)
{
    using namespace deconvolution3D;
    windowT dialog;
    if (dialog.loadNibWindow("DialogDeconvolution3Dclarity") != 0 || !dialog.window())
        return 256;
    const double pixelSize = image.scaleBar.pixelSizeUm;
    const bool zValid = zStepValid(image);
    // An image without a pixel size measures its z step in pixels as well (an
    // ImageJ spacing without a length unit): it is no length in micrometres.
    const bool zInUm = zValid && pixelSize > 0;
    dialog.setItemString(8, pixelSize > 0 ? "[µm]" : "[pixel]");
    dialog.setItemString(9, zInUm ? "[µm]" : "[pixel]");
    dialog.setItemString(20, pixelSize > 0 ? stringf("%.3f µm", pixelSize) : std::string("-"));
    dialog.setItemString(21, zValid ? stringf(zInUm ? "%.1f µm" : "%.1f pixel", double(image.zStepUm))
                                    : std::string("-"));
    Settings s = storedSettings();
    // Until the user has chosen values, the dialog proposes a run it can do: a PSF
    // one pixel wide and one plane deep, in the units the fields show, and ten
    // iterations (zeros would only be refused).
    if (!(s.sigma > 0))
        s.sigma = pixelSize > 0 ? double(float(image.binning.x) * float(pixelSize)) : 1.0;
    // The proposals are the inverse of the later conversion: with binning 2 and 0.1 µm pixels,
    // sigma 0.2 comes back from sigmaInPixels as about 1 pixel, and a sigma(z) equal to the step
    // comes back from sigmaInPlanes as 1 plane.
    if (!(s.sigmaZ > 0))
        s.sigmaZ = zValid ? double(image.zStepUm) : 1.0;
    if (s.iterations <= 0)
        s.iterations = 10;
    dialog.setItemText(3, "%g", s.sigma);
    dialog.setItemText(4, "%g", s.sigmaZ);
    dialog.setItemInteger(5, s.iterations);
    dialog.setItemInteger(6, s.floatData ? 1 : 0);
    // The transforms of this stack's size are made and measured while the user
    // reads the dialog, so that the run starts on measured plans.
    {
        const rectT<int> f = image.firstSubRect();
        // These must be the sizes deconvolveImage later passes to deconvolveStack, or the prepared
        // plans do not match the run.
        preparePlans(std::abs(f.s.x), std::abs(f.s.y), std::max(image.planeCount, 1));
    }
    // The filter passes tags 1 and 2 through and turns the others into 0. Only code 1 goes on to
    // the run; any other leaves the preferences as they were.
    const long code = runModalPanel(
        dialog.window(), nullptr, [](long tag, const kv::host::ModalEvent&) { return tag == 1 || tag == 2 ? tag : 0; },
        nullptr);
    if (code != 1)
        return 257;
    if (kv::host::DialogHost* host = kv::host::dialogHost())
        host->makeFirstResponderSelf(dialog.window());
    s.sigma = dialog.itemDoubleValue(3);
    s.sigmaZ = dialog.itemDoubleValue(4);
    // Clamped while still a double, because converting a value beyond the range of int is
    // undefined; 2.7 then becomes 2 and -5 becomes 0.
    s.iterations = int(std::clamp(dialog.itemDoubleValue(5), 0.0, 1e6));
    s.floatData = dialog.isItemChecked(6);
    // Stored in the dialog's units and before the sigmas are checked, so a refused 0 is saved too;
    // the next dialog replaces it with its proposal.
    storeSettings(s);

    const double sigma = sigmaInPixels(s.sigma, pixelSize, image.binning.x);
    const double sigmaZ = sigmaInPlanes(s.sigmaZ, image.zStepUm, image.planeCount);
    // Shared because the worker goes on using the kernel after this function has returned.
    auto kernel = std::make_shared<heapT<float>>();
    if (gaussianKernel(sigma, sigmaZ, *kernel) != 0)
        return int(storePendingText("sigma and sigma(z) must be larger than 0."));

    int st = 0;
    std::unique_ptr<SeqImage> result = makeResultImage(image, s.floatData, &st);
    if (!result)
        return st;
    // 50 points right of the source window and 50 points down.
    rectT<double> placement = resultPlacementBelowRight(image, 50);
    const std::string title = "deconvolved";
    result->setLoaded(true);
    // The window has to open before the bar is made, since progressOf parents its widgets to the
    // window and answers null without one. On failure the unique_ptr still owns the image and
    // destroys it on return.
    if ((st = result->openImageWindow(true, &title, &placement, false, 0, false)) != 0)
        return st;
    // Beside the source, which stays in view, where the screen has room.
    if (kv::host::Window* w = result->window(); w && image.hasController())
        w->openBeside(image.window());
    result->setWindowName(title);
    // Null is a valid outcome: the run then has no bar and no Cancel button, and its stop callback
    // keeps answering false.
    std::shared_ptr<WorkProgress> progress = WorkProgress::maker() ? WorkProgress::maker()(*result) : nullptr;
    if (progress) {
        progress->setValue(0);
        progress->setShown(true);
    }
    // Taken before ownership moves away, since result is empty afterwards. From then on the
    // pointer is good only while the image's liveness token has not expired.
    SeqImage* out = result.get();
    if (BioImage::adoptNewImage)
        BioImage::adoptNewImage(std::move(result));
    else
        (void)result.release();  // kept with its window
    SeqImage* source = &image;
    const int iterations = s.iterations;
    // Copied now because the source may be closed by the time the log line is written.
    const std::string sourceTitle = image.window() ? image.window()->title() : std::string();
    // The same number as total in deconvolveImage, worked out here so that the log has it even
    // when no stack was finished: 5 frames of 2 channels make 10.
    const std::int64_t stacks = std::min(image.frameCount(), out->frameCount()) *
                                std::max<std::int64_t>(std::min(image.wavelengthCount, out->wavelengthCount), 1);
    // The images go in as plain pointers with weak liveness tokens, which do not keep them open;
    // kernel and progress are shared pointers and last as long as the worker needs them.
    kv::dispatch::globalAsync([source, sourceAlive = image.liveness(), out, resultAlive = out->liveness(), kernel,
                               iterations, progress, sourceTitle, stacks] {
        // Shared between the progress callback and the closing job. That job is queued only after
        // deconvolveImage has returned, so the two do not run at the same time and the count needs
        // no lock.
        auto done = std::make_shared<std::int64_t>(0);  // stacks stored, on the main thread
        const int st = deconvolveImage(
            *source, sourceAlive, *out, resultAlive, *kernel, iterations,
            [progress, done](std::int64_t stored, std::int64_t total) {
                *done = stored;
                if (progress)
                    progress->setValue(double(stored) / double(std::max<std::int64_t>(total, 1)));
            },
            [progress] { return progress && progress->cancelled(); });
        // Queued after the last progress call, so the bar is not advanced again once it is hidden.
        kv::dispatch::async([progress, st, out, resultAlive, done, sourceTitle, stacks] {
            if (progress)
                progress->setShown(false);
            // A stopped run leaves the stacks it has not reached at zero: no
            // result to offer. The log says so, and the window goes.
            if (st == 257 && !resultAlive.expired()) {
                // Besides a cancel, 257 means that an image was closed. The result is still alive
                // at this point, so without a cancel it was the source.
                const bool cancelled = progress && progress->cancelled();
                kv::log::printFormat(true, "Deconvolution 3D of %@ %@ after %lld of %lld stacks: no result.\n",
                                     sourceTitle, cancelled ? "cancelled" : "stopped (its image was closed)",
                                     (long long)*done, (long long)stacks);
                // Closed as by its close box, without the question about an unsaved image.
                out->saveNeededFlag = false;
                out->requestClose();
            }
        });
    });
    return 0;
}
