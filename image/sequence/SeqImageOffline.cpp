// The offline sequence: the reference image, the commands of a file-backed
// sequence with the validation of their menu items, and the parameter block
// that names the reference's file.
#include "image/sequence/SeqImageOffline.h"

#include <cstring>

#include "foundation/fileReference.h"
#include "foundation/messageT.h"
#include "image/document/ImageCommands.h"
#include "image/document/headerBytes.h"
#include "image/document/ownFileElements.h"
#include "platform/url.h"

std::function<std::optional<std::string>(const std::string&)>& SeqImageOffline::chooseReferenceFile()
{
    static std::function<std::optional<std::string>(const std::string&)> hook;
    return hook;
}
std::function<bool(SeqImageOffline&, SeqImageOffline::FrameIntervalChoice&)> SeqImageOffline::runFrameIntervalDialog;

// ---------------------------------------------------------------- reference image

bool SeqImageOffline::RefImage::isRecordCurrent() const
{
    return BioImage::isRecordCurrent() && owner->referenceIsSeparate();
}

int SeqImageOffline::RefImage::saveToDataFile(int mode)
{
    return owner->saveReference(mode);
}

int SeqImageOffline::RefImage::handleMessage(messageT* m)
{
    if (!m)
        return 270;
    switch (m->code) {
    case msgTerminating:
        return 0;
    case 31155:
        setNeedsDisplayInRect(nullptr);
        return 0;
    case 31281:
        if (m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(owner))))
            setNeedsDisplayInRect(nullptr);
        break;
    default:
        break;
    }
    const int st = BioImage::handleMessage(m);
    return st == 270 ? owner->handleMessage(m) : st;
}

std::string SeqImageOffline::RefImage::windowTitle() const
{
    return "[" + datafile.name() + "]";
}

void SeqImageOffline::RefImage::requestClose()
{
    saveBackHeader(false);
    releaseData();
    setVisible(false);
}

// ---------------------------------------------------------------- the sequence

SeqImageOffline::SeqImageOffline(bool dispose) : BioImage(1), disposeOnClose(dispose) {}

SeqImageOffline::~SeqImageOffline()
{
    externalF0.reset();
}

int SeqImageOffline::saveReference(int mode)
{
    return reference.BioImage::saveToDataFile(mode);
}

bool SeqImageOffline::referenceIsSeparate() const
{
    if (datafile.isSameFile(reference.datafile) && fpos == reference.fpos)
        return false;
    return reference.ElOp::isRecordCurrent();
}

void SeqImageOffline::requestClose()
{
    if (askSaveBeforeClose() == kStatusCancelled)
        return;
    if (deferCloseToTrackingRun())
        return;
    saveBackHeader(false);
    if (disposeOnClose) {
        delete this;  // the window closes with the sequence
        return;
    }
    setVisible(false);
}

std::int64_t SeqImageOffline::elementCount() const
{
    if (sourceFormat != 0)
        return 1;
    // the records of the file, whatever numbers their data ids carry
    return isElopFormatFile_ ? ownFileElementCount(datafile) : 0;
}

bool SeqImageOffline::hasExtraParams() const
{
    return SeqImageNeuronTracer::hasExtraParams() || (externalF0 && externalF0->databuf_valid) ||
           reference.databuf_valid;
}

bool SeqImageOffline::acceptsReferenceFile(const std::string& name, std::uint32_t typeCode)
{
    if (typeCode == imageFileType)
        return true;
    auto endsWith = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    return endsWith(".dts") || endsWith(".dtf");
}

int SeqImageOffline::openReference(const std::string& path, std::int64_t position, bool display)
{
    ElOpInfo location;
    location.file = ElOpFile(path);
    location.value = position;
    const int st = reference.openDataFile(location, display, display);
    if (st != 0) {
        // The sequence goes on without a reference image.
        reference.releaseData();
        reference.setFile(ElOpFile());
    }
    return st;
}

int SeqImageOffline::chooseReference()
{
    if (!chooseReferenceFile())
        return 257;
    const std::optional<std::string> chosen = chooseReferenceFile()(datafile.folder());
    if (!chosen)
        return 257;
    return openReference(*chosen, 0, true);
}

SeqImageOffline::FrameIntervalChoice SeqImageOffline::frameIntervalShown() const
{
    FrameIntervalChoice c;
    c.cell = fixedInterval > 0 ? 2 : 1;
    if (fixedInterval > 0) {
        c.field = long(fixedInterval);
    } else if (frameCount_ >= 2) {
        const double d = timeOfFrame(1) - timeOfFrame(0);
        if (d > 0)
            c.field = long(d);
    }
    return c;
}

void SeqImageOffline::applyFrameInterval(const FrameIntervalChoice& choice)
{
    fixedInterval = choice.cell == 1 ? 0.0f : float(choice.field.value_or(0));
    if (raw1Plot && raw1Plot->windowExists())
        raw1Plot->update(false, raw1Plot->displayA, raw1Plot->displayB);
    saveNeededFlag = true;
}

int SeqImageOffline::handleMessage(messageT* m)
{
    if (!m)
        return 270;
    const std::int64_t regularFrames = frameCount_ - auxFrameCount() - trailingFrameCount();
    if (m->code == msgMenuQuery) {
        constexpr int disabled = 256;
        // The analyses of other parts of the program put their commands into the
        // image command table; until one is there its item stays disabled.
        switch (m->param1) {
        case cmdFourierFilter:
        case cmdFrapAnalysis:
        case cmdLineFrap:
        case cmdLineCompress:
        case cmdParticleAnalysis3D:
        case cmdCorrelationOfTwoImages:
            if (const auto it = imageCommandTable().find(m->param1);
                it == imageCommandTable().end() || !it->second.perform)
                return disabled;
            break;
        default: break;
        }
        switch (m->param1) {
        case cmdChangeFrameInterval:
            return frameCount_ < 2 ? disabled : 0;
        case cmdOpenReference:
        case cmdFourierFilter:
        case cmdFrapAnalysis:
        case cmdLineFrap:
            return 0;
        case cmdLineCompress: {
            const std::int32_t mode = displayMode();
            if (mode == 2 || mode == 4 || mode == 7 || mode == 12)
                break;
            return 0;
        }
        case cmdParticleAnalysis3D:
            if (regularFrames > 1)
                return 0;
            return planeCount < 2 ? disabled : 0;
        case cmdCorrelationOfTwoImages:
            return wavelengthCount < 2 ? disabled : 0;
        default:
            break;
        }
        return SeqImageNeuronTracer::handleMessage(m);
    }
    switch (m->code) {
    case msgFrameRendered:
    case 31185: {
        // A redrawn or re-measured image: recompute when it is our F0 image.
        const auto about = reinterpret_cast<BioImage*>(std::intptr_t(m->param1));
        if (about == externalF0.get())
            refreshForExternalF0();
        return SeqImageNeuronTracer::handleMessage(m);
    }
    case msgImageDestroyed:
        if (externalF0 && reinterpret_cast<BioImage*>(std::intptr_t(m->param1)) == externalF0.get()) {
            // Destroyed elsewhere: it is no longer ours to delete.
            (void)externalF0.release();
            refreshForExternalF0();
        }
        return SeqImageNeuronTracer::handleMessage(m);
    case 31134: {
        const int st = SeqImageNeuronTracer::handleMessage(m);
        if (st == 0)
            refreshExternalF0Window();
        return st;
    }
    case cmdChangeFrameInterval:
        if (frameCount_ >= 2 && runFrameIntervalDialog) {
            FrameIntervalChoice c = frameIntervalShown();
            if (runFrameIntervalDialog(*this, c))
                applyFrameInterval(c);
        }
        return 0;
    case cmdOpenReference: {
        const int st = chooseReference();
        saveNeededFlag = true;
        return st;
    }
    case msgWindowPartQuery:
        return 0;
    default:
        return SeqImageNeuronTracer::handleMessage(m);
    }
}

// ---------------------------------------------------------------- parameter file

int SeqImageOffline::saveParamFile(ElOpFile& f)
{
    if (int st = SeqImageNeuronTracer::saveParamFile(f))
        return st;
    if (int st = saveExternalF0Blocks(f))
        return st;
    if (reference.databuf_valid) {
        // The reference's position, then its file as a URL (the bookmark of the block).
        const std::string url = reference.datafile.url();
        std::vector<std::uint8_t> out(16 + url.size());
        kv::store32(out.data(), std::uint32_t(8 + url.size()), true);
        kv::store32(out.data() + 4, blockReference, true);
        const std::uint64_t at = std::uint64_t(reference.fpos);
        kv::store32(out.data() + 8, std::uint32_t(at), true);
        kv::store32(out.data() + 12, std::uint32_t(at >> 32), true);
        std::memcpy(out.data() + 16, url.data(), url.size());
        f.write(out.size(), out.data());  // the block's write status is not the save's
    }
    return 0;
}

int SeqImageOffline::applyParamBlock(const ExtraParams::Param& block, bool flag)
{
    if ((block.tag == blockExternalF0Url || block.tag == blockExternalF0Alias) && !block.enclosing)
        return applyExternalF0Block(block);
    if (block.tag != blockReference || block.enclosing)
        return SeqImageNeuronTracer::applyParamBlock(block, flag);
    const std::uint8_t* p = block.payload();
    if (!p || block.length < 8)
        return 256;
    // Stored in the writer's byte order: swapped when it differs from ours.
    const bool little = block.littleEndian;
    const std::uint64_t lo = kv::load32(p + (little ? 0 : 4), little);
    const std::uint64_t hi = kv::load32(p + (little ? 4 : 0), little);
    const std::int64_t position = std::int64_t(lo | (hi << 32));
    // The file: its URL as this program writes it, or the Mac's bookmark of it;
    // found at its path, else by its name beside the parameter file.
    const std::optional<StoredFileReference> reference = parseFileReference(p + 8, block.length - 8);
    const std::optional<FoundFile> found = reference ? findReferencedFile(*reference, referringFile()) : std::nullopt;
    if (!found)
        return 0;  // a file that cannot be found: the block is ignored
    return openReference(found->path, position, false);
}

std::string SeqImageOffline::referringFile() const
{
    return paramFileBeingApplied().empty() ? datafile.path() : paramFileBeingApplied();
}

std::string SeqImageOffline::paramBlockTitle(std::uint32_t tag) const
{
    if (tag == blockReference || tag == blockExternalF0Url)
        return "reference image file";
    if (tag == blockExternalF0Alias)
        return "external F0 iamage file";
    return SeqImageNeuronTracer::paramBlockTitle(tag);
}

// ---------------------------------------------------------------- header in a resource

SeqImageOfflineHeaderInResource::~SeqImageOfflineHeaderInResource()
{
    saveBackHeader(true);
}

int SeqImageOfflineHeaderInResource::appendToDataFile()
{
    const bool allowed = isElopFormatFile_;
    isElopFormatFile_ = true;
    const int status = SeqImageOffline::appendToDataFile();
    isElopFormatFile_ = allowed;
    return status;
}
