/*
 * Feeds the sample buffer of the dialog `ad` to the correlation code it inherits and answers that
 * code's questions about the source. Sample counts, lag limits and intensities are worked out from
 * `ad` on each call, so no copy of them can go stale here. Results flow back as flags on `ad`,
 * such as the header needing a save. The scanning settings travel through a byte block whose
 * writer and reader must agree on field order.
 */
#include "ad/AdDialogCorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ad/AdDialog.h"

std::string AdDialogCorrelation::sourceName() const
{
    const std::string id = ad->dataId();
    return id.substr(0, std::min<std::size_t>(id.size(), 10));
}

kv::corr::Rgb16 AdDialogCorrelation::channelColor(std::int64_t channel) const
{
    const kv::Color c = AdDialog::channelColor(int(channel));
    // Clamping comes first because a value outside 0 to 1 would wrap in the 16-bit cast; 0.5
    // becomes 32768.
    auto q = [](double v) { return std::uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    return {q(c.red), q(c.green), q(c.blue)};
}

double AdDialogCorrelation::channelTotal(std::int64_t segment, std::int64_t channel) const
{
    // The source counts as a single segment, so any index but 0 gives -1, as does a channel out of
    // range.
    if (segment != 0 || channel < 0 || channel >= ad->channelCount)
        return -1;
    const std::int16_t* s = ad->channelSamples(int(channel));
    const std::int64_t n = ad->pointsPerChannel();
    std::int64_t sum = 0;
    for (std::int64_t i = 0; s && i < n; ++i)
        sum += s[i];
    const AdConv::Channel& ch = ad->channels[channel];
    // The offset belongs to each sample, so it is taken off n times: sum 100, n 4, offset 5 and
    // scale 2 give (100 - 20) * 2 = 160.
    return (double(sum) - double(n) * ch.offset) * ch.scale;
}

std::int64_t AdDialogCorrelation::sourcePointCount() const { return ad->pointsPerChannel(); }

bool AdDialogCorrelation::isUpToDate() const
{
    const kv::corr::FcsUnit* u = ownPoints.empty() || ownPoints[0]->units.empty() ? nullptr : ownPoints[0]->units[0].get();
    // Only the first unit of the first point is compared; with no points or units the answer is
    // false.
    return u && u->processedCount() == ad->pointsPerChannel();
}

bool AdDialogCorrelation::sourceHasData() const { return ad->databuf_valid; }

double AdDialogCorrelation::minimumLag() const { return ad->samplingInterval() * 1000; }

// A tenth of the duration, with the same factor of 1000 as the minimum lag.
double AdDialogCorrelation::maximumLag() const { return ad->duration * 1000 / 10; }

int AdDialogCorrelation::computeCorrelations()
{
    computing = true;
    std::vector<kv::corr::Rgb16> colours;
    for (int c = 0; c < ad->channelCount; ++c)
        colours.push_back(channelColor(c));
    setUpRun(1, ad->channelCount, nullptr, estimatorMode, &colours, minimumLag(), maximumLag(), false);
    computing = false;
    reload();
    return 0;
}

void AdDialogCorrelation::computeScanningFCS()
{
    const std::int16_t* s0 = ad->channelSamples(0);
    const std::int64_t n = ad->pointsPerChannel();
    if (!s0 || n <= 0)
        return;
    // The channels lie one after the other; a filtered channel lies elsewhere, so
    // the block is gathered into one row per channel when the rows are not evenly spaced.
    std::vector<std::int16_t> gathered;
    const std::int16_t* base = s0;
    std::int64_t stride = n;
    bool even = true;
    // With n = 1000, even rows start at s0, s0 + 1000, s0 + 2000; one channel alone is always
    // even.
    for (int c = 1; c < ad->channelCount; ++c)
        even = even && ad->channelSamples(c) == s0 + c * n;
    if (!even) {
        // Resizing fills with zeros, so a channel without samples stays a row of zeros and later
        // rows keep their place.
        gathered.resize(std::size_t(n * ad->channelCount));
        for (int c = 0; c < ad->channelCount; ++c)
            if (const std::int16_t* s = ad->channelSamples(c))
                std::copy(s, s + n, gathered.begin() + std::ptrdiff_t(c * n));
        base = gathered.data();
    }
    CorrelationUI::computeScanningFCS(base, n, 1, stride, 0, false);
    ad->saveBackHeaderNeeded_ = true;
    ad->invalidate(nullptr);
}

void AdDialogCorrelation::lockSource() { ad->correlationLock = true; }

void AdDialogCorrelation::unlockSource() { ad->correlationLock = false; }

void AdDialogCorrelation::showScanImage(bool autoPhase)
{
    const std::int16_t* s0 = ad->channelSamples(0);
    const std::int64_t n = ad->pointsPerChannel();
    if (s0 && n > 0)
        showScanImageOf(s0, n, 1, minimumLag(), autoPhase);
}

double AdDialogCorrelation::meanIntensity(std::int64_t point, std::int64_t channel) const
{
    // Without scanning, `point` is ignored and the mean is of raw samples, with no offset or scale
    // applied.
    if (scanning.on)
        return kv::CorrelationScanningFCS::meanIntensity(point, channel);
    const std::int64_t n = ad->pointsPerChannel();
    const std::int16_t* s = channel >= 0 && channel < ad->channelCount ? ad->channelSamples(int(channel)) : nullptr;
    if (!s || n <= 0)
        return -1;
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += s[i];
    return sum / double(n);
}

void AdDialogCorrelation::closeWindow()
{
    kv::CorrelationUIonline::closeWindow();
    ad->correlationShown = false;
    ad->saveBackHeaderNeeded_ = true;
}

std::vector<std::uint8_t> AdDialogCorrelation::paramBlock()
{
    kv::corr::ByteWriter w;
    writeSegmented(w);
    w.f64(1.0);
    // The reader takes this second number as the version; above 1.5 it expects the two trailing
    // doubles.
    w.f64(2.0);
    w.i32(scanning.on ? 1 : 0);
    w.f64(scanning.lineN);
    w.i32(scanning.frameNForCount);
    w.f64(scanning.lineOffset);
    w.f64(scanning.secondWindowOfsMs);
    return std::move(w.bytes);
}

int AdDialogCorrelation::readParamBlock(const std::uint8_t* p, std::size_t n)
{
    // Read into a scratch set first: a block that does not read changes nothing.
    {
        kv::CorrelationDivMean probe;
        kv::corr::ByteReader r{p, n, 0, true};
        if (probe.readSegmented(r) != 0)
            return 256;
    }
    // Reading restarts at the first byte, since the probe used its own reader.
    kv::corr::ByteReader r{p, n, 0, true};
    readSegmented(r);
    if (r.has(16)) {
        r.f64();
        const double version = r.f64();
        // Changes gather in a copy, so a block cut off within the first three fields leaves the
        // current settings alone.
        ScanningSettings s = scanning;
        s.on = r.i32() != 0;
        s.lineN = r.f64();
        s.frameNForCount = r.i32();
        const bool three = r.ok;
        if (three && version > 1.5) {
            const double a = r.f64(), b = r.f64();
            // Both values are taken or neither; a version 1.0 block keeps the present ones.
            if (r.ok)
                s.lineOffset = a, s.secondWindowOfsMs = b;
        }
        if (three)
            scanning = s;
    }
    collectCurves();
    reload();
    return 0;
}
