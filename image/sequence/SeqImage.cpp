// The sequence document: construction with its plots and colour table,
// destruction, the browser summary and the plot messages.
#include "image/sequence/SeqImage.h"

#include "foundation/messageT.h"
#include "foundation/windowT.h"

std::unique_ptr<SeqImageBlinkingProc> SeqImageBlinkingProc::instance;

void SeqImageBlinkingProc::ensureShared()
{
    // Sequences are also made on worker threads (a conversion opens several
    // files at once), so the target is made exactly once whichever thread comes
    // first, and the chain of ticks starts on the main thread: each tick tells
    // the windows.
    static std::once_flag made;
    // Set by the one caller that ran the block, so a single chain of ticks is started. Other
    // callers wait in call_once until instance exists.
    bool madeHere = false;
    std::call_once(made, [&] {
        instance = std::make_unique<SeqImageBlinkingProc>();
        madeHere = true;
    });
    if (!madeHere)
        return;
    if (kv::dispatch::isMainThread())
        instance->timerProc(nullptr);
    else
        kv::dispatch::async([] { instance->timerProc(nullptr); });
}

std::atomic<bool> SeqImageBlinkingProc::blinkPhase{false};
std::function<void()> SeqImageBlinkingProc::onTick;
std::function<void(messageT&)> SeqImageBlinkingProc::deliverTick;
bool SeqImageBlinkingProc::timerEnabled = true;

// The function-local static is built at first use, so a delivery can be installed during static
// initialisation without depending on the order of source files.
std::function<void(messageT&)>& SeqImageBlinkingProc::windowDelivery()
{
    static std::function<void(messageT&)> delivery;
    return delivery;
}

// One tick: flips the phase, arms the next tick, then tells the listeners. The interval is chosen
// from the new phase, so the two phases can last differently. With timerEnabled off, this tick is
// still delivered but no further one is armed.
void SeqImageBlinkingProc::timerProc(void*)
{
    if (applicationTerminating.load())
        return;  // the chain of timers ends
    blinkPhase = !blinkPhase.load();
    if (timerEnabled)
        timer.start(intervalAfter(blinkPhase.load()), false, [this] { timerProc(&timer); });
    if (onTick)
        onTick();
    // deliverTick takes precedence over the window delivery. The test matters because calling an
    // empty std::function throws.
    if (deliverTick || windowDelivery()) {
        messageT m;
        m.code = 31154;
        (deliverTick ? deliverTick : windowDelivery())(m);
    }
}

SeqPlot::Maker SeqPlot::maker;

// An installed maker is asked first; if it returns null, a plain SeqPlot is made instead, so
// callers needn't test the result for null.
std::unique_ptr<SeqPlot> SeqPlot::make(SeqImage& image, Kind kind, std::int32_t plotId, const char* name, double x,
                                       double y)
{
    if (maker)
        if (std::unique_ptr<SeqPlot> p = maker(image, kind, plotId, name, x, y))
            return p;
    return std::make_unique<SeqPlot>(&image, kind, plotId, name, x, y);
}

// The last four entries are the same grey, so there are 17 distinct colours.
const std::array<RGBColor, 20> SeqImage::builtInRoiColors = {{
    {61440, 0, 0},         {3171, 22199, 30340},  {2048, 2048, 65535},   {61440, 61440, 0},
    {65535, 39168, 65535}, {38912, 24576, 0},     {13056, 65535, 65535}, {39321, 52428, 65535},
    {32768, 32768, 65535}, {0, 27520, 27520},     {39168, 53248, 65535}, {40960, 0, 40960},
    {37376, 0, 0},         {60928, 18688, 10368}, {22272, 0, 0},         {47872, 47872, 47872},
    {24576, 24576, 24576}, {24576, 24576, 24576}, {24576, 24576, 24576}, {24576, 24576, 24576},
}};
// The changeable copy. Each image copies it while being constructed, so a change here reaches
// images made later, not existing ones. It must stay below builtInRoiColors, which has to be
// initialised first.
std::array<RGBColor, 20> SeqImage::defaultRoiColors = SeqImage::builtInRoiColors;

std::function<void(SeqImage&, kv::Canvas&, int, const rectT<int>&, const rectT<double>&, double, double)>&
SeqImage::AnalyzeParticle::overlayDrawer()
{
    static std::function<void(SeqImage&, kv::Canvas&, int, const rectT<int>&, const rectT<double>&, double, double)>
        drawer;
    return drawer;
}

// Returns a reference so that the exporter can be installed through it. It is empty until then, so
// test it before calling.
std::function<std::vector<std::string>(BioImage&, const std::string&, std::int64_t)>& SeqImage::exportFrameTiff()
{
    static std::function<std::vector<std::string>(BioImage&, const std::string&, std::int64_t)> exporter;
    return exporter;
}

SeqImage::AnalyzeParticle::AnalyzeParticle(SeqImage* o) : owner(o)
{
    // The plots cascade: left = top = 100 + 50 x column + 10 x row.
    for (int i = 0; i < plotSlots; ++i) {
        // Slot targetColumns + 1 is in column 1 of row 1 and gets 100 + 50 + 10 = 160.
        const int p = 100 + 50 * (i % targetColumns) + 10 * (i / targetColumns);
        plotWindowFrames[i] = rectT<int>(p, p, 100, 80);
    }
}

SeqImage::AnalyzeParticle::~AnalyzeParticle()
{
    for (std::unique_ptr<SeqPlot>& plot : plotWindows)
        if (plot) {
            // Each plot is closed while its object still exists, then destroyed.
            plot->close();
            plot.reset();
        }
}

SeqImage::SeqImage() : BioImage(1)
{
    roiSet.owner = this;
    roiDrag.owner = this;
    SeqImageBlinkingProc::ensureShared();

    // Makes a plot, which its slot owns, and lists a bare pointer to it in plots for sendToPlots.
    auto add = [this](std::unique_ptr<SeqPlot>& slot, SeqPlot::Kind kind, std::int32_t id, const char* name, double x,
                      double y) {
        slot = SeqPlot::make(*this, kind, id, name, x, y);
        plots.appendCopy(slot.get());  // a failed append leaves the plot owned but unlisted
    };
    using K = SeqPlot::Kind;
    add(raw1Plot, K::raw, 1001, "raw1", 100, 440);
    add(raw2Plot, K::raw, 1002, "raw2", 115, 455);
    add(raw3Plot, K::raw, 1003, "raw3", 160, 500);
    add(raw4Plot, K::raw, 1004, "raw4", 180, 520);
    add(ratioPlot, K::ratio, 1005, "ratio", 130, 470);
    add(ratioF2Plot, K::ratio, 1006, "ratioF2", 45, 485);
    add(ratioF3Plot, K::ratio, 1007, "ratioF3", 65, 525);
    add(ratioF4Plot, K::ratio, 1008, "ratioF4", 85, 545);
    add(ratioF3F4Plot, K::ratio, 1009, "ratioF3F4", 105, 565);
    // Made without add, so this plot is not in plots and messages sent through sendToPlots don't
    // reach it.
    filePlot = SeqPlot::make(*this, K::file, 1011, "", 100, 100);
    filePlot->rangeLow = 0;
    filePlot->rangeHigh = 255;
    add(sparsePlot, K::sparse, 1010, "sparse", 100, 450);

    // The colours are copied when resize returns 0, since only then are entries 0 to 19 known to
    // exist.
    if (roiColors.resize(20, false) == 0)
        for (int i = 0; i < 20; ++i)
            *roiColors.at(i) = defaultRoiColors[std::size_t(i)];
    topToolViewTags.appendCopy(100);
}

SeqImage::~SeqImage()
{
    plotsAsChildWindows = 0;
    releaseData();
    // The plots were made with a pointer to this image, so they are destroyed while its members
    // still exist. The list keeps bare pointers to them and must not be walked between these
    // resets and the clear.
    for (auto* slot : {&raw1Plot, &raw2Plot, &raw3Plot, &raw4Plot, &ratioPlot, &ratioF2Plot, &ratioF3Plot,
                       &ratioF4Plot, &ratioF3F4Plot, &sparsePlot, &filePlot})
        slot->reset();
    plots.clear();
    maskOverlay.reset();
}

// Fills the entry through the base class, whose error ends the call, then adds the comment. The
// header is unpacked into a scratch image so that this one stays unchanged; with no header, or one
// that can't be unpacked, this image's own comment is used and the call still returns 0.
int SeqImage::describeForBrowser(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header)
{
    if (int st = BioImage::describeForBrowser(entry, location, header))
        return st;
    SeqImage scratch;
    scratch.is_old_version = false;
    const bool read = header && scratch.unpackHeader(header) == 0;
    const SeqImage& described = read ? scratch : *this;
    // strnlen bounds the read, as a comment that fills its field may have no terminating zero.
    entry.comment = std::string(described.comment, strnlen(described.comment, commentLength));
    return 0;
}

std::optional<rectT<int>> SeqImage::roiBounds(std::int64_t roi, std::int64_t frame)
{
    // The range is checked on the 64-bit value, before the cast below could turn a large index
    // into a valid-looking one.
    if (roi < 0 || roi >= rois().count())
        return std::nullopt;
    return roiBoundsAtFrame(roiSet, std::int32_t(roi), frame);
}

void SeqImage::sendToPlots(messageT& m) const
{
    for (std::int64_t i = 0; i < plots.count(); ++i)
        if (SeqPlot* p = *plots.at(i))
            p->message(m);
}

void SeqImage::notifyPlotsFrameChanged()
{
    messageT m;
    m.code = msgCurrentFrameChanged;
    // Reaches the listed plots; filePlot is outside that list and is told separately.
    sendToPlots(m);
    if (filePlot)
        filePlot->message(m);
}

// True as soon as one ROI holds more than one element; an image without ROIs gives false.
bool SeqImage::hasPerFrameShapes() const
{
    for (std::int64_t i = 0; i < rois().count(); ++i)
        if (rois().at(i)->elements.count() > 1)
            return true;
    return false;
}
