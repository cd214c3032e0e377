/*
 * Plays the shown stretch of up to two channels by pushing 16-bit buffers into an AudioOut.
 * playSound turns the shown times into a sample range and one mapping per channel, prepare copies
 * the samples, and start opens the output and primes three buffers. From then on the output drives
 * the work: each refill runs fillBuffer, which maps and interleaves the next frames until none are
 * left, then stops the output and runs the completion. prepare has to come before start, and the
 * flags priming and playing decide whether fillBuffer may act.
 */
#include "ad/AdSound.h"

#include <algorithm>
#include <cmath>

#include "ad/AdDialog.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

namespace {

// Keeps only a count of queued buffers. With three primed, start takes one and refill queues one,
// until the player finds no frames left and calls stop. The whole playback and its completion
// therefore run inside start.
class NullAudioOut : public AudioOut {
public:
    int open(const Format&) override { return 0; }
    int enqueue(const std::int16_t*, std::int64_t) override
    {
        ++queued_;
        return 0;
    }
    void start(std::function<void()> refill) override
    {
        // Every buffer plays at once: the player is asked for the next until it stops.
        running_ = true;
        while (running_ && queued_ > 0) {
            --queued_;
            refill();
        }
    }
    void stop(bool) override { running_ = false; }

private:
    int queued_ = 0;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<AudioOut> AudioOut::null()
{
    return std::make_unique<NullAudioOut>();
}

// The function-local static exists from the first call, so another source file can install a
// factory during static initialization, whatever the order.
std::function<std::unique_ptr<AudioOut>()>& AudioOut::factory()
{
    static std::function<std::unique_ptr<AudioOut>()> f;
    return f;
}

// Scales in 64 bits, since 65534 times a difference of 40000 exceeds 32 bits. With low 0, span 100
// and the default output range, 50 plays as 0 and 150 is held at 32767. A zero span plays as base,
// and min and max allow a negative outSpan.
std::int16_t TraceSoundPlayer::mapped(std::int16_t s, const Mapping& m)
{
    std::int64_t v = m.base;
    if (m.span != 0)
        v = m.base + std::int64_t(m.outSpan) * (std::int64_t(s) - m.low) / m.span;
    const std::int64_t lo = std::min<std::int64_t>(m.base, std::int64_t(m.base) + m.outSpan);
    const std::int64_t hi = std::max<std::int64_t>(m.base, std::int64_t(m.base) + m.outSpan);
    return std::int16_t(std::clamp(v, lo, hi));
}

std::int64_t TraceSoundPlayer::bufferBytes(std::int64_t total)
{
    if (total > 327680)
        return 327680;
    if (total < 16384)
        return 16384;
    return total;
}

void TraceSoundPlayer::prepare(const std::vector<const std::int16_t*>& sources, std::int64_t frames, int channels,
                               const std::vector<Mapping>& mappings, double rate)
{
    // Playback has to end first, because fillBuffer reads the sources and mappings replaced below.
    stop();
    frameCount = std::max<std::int64_t>(frames, 0);
    channelCount = std::clamp(channels, 0, int(sources.size()));
    sources_.assign(std::size_t(channelCount), {});
    for (int c = 0; c < channelCount; ++c)
        if (sources[std::size_t(c)])
            sources_[std::size_t(c)].assign(sources[std::size_t(c)], sources[std::size_t(c)] + frameCount);
        else
            sources_[std::size_t(c)].assign(std::size_t(frameCount), 0);
    mappings_ = mappings;
    // Channels without a mapping get the default one.
    mappings_.resize(std::size_t(channelCount));
    sampleRate = rate;
}

void TraceSoundPlayer::start(std::function<void()> completion)
{
    stop();
    out_ = AudioOut::factory() ? AudioOut::factory()() : AudioOut::null();
    if (!out_)
        out_ = AudioOut::null();
    AudioOut::Format format;
    format.sampleRate = sampleRate;
    // At least one channel keeps the bytes per frame, a divisor below, above zero.
    format.channels = std::max(channelCount, 1);
    lastStatus = out_->open(format);
    // A failed open returns before the new completion is stored, so the caller has to look at
    // lastStatus.
    if (lastStatus != 0)
        return;
    const std::int64_t perFrame = format.bytesPerFrame();
    bufferSize = bufferBytes(frameCount * perFrame);
    framesPerBuffer = bufferSize / perFrame;
    currentFrame = 0;
    completion_ = std::move(completion);
    // Priming lets fillBuffer work before playing is set and skips its ending branch, so a sound
    // shorter than three buffers does not complete before the output has started.
    priming = true;
    for (int i = 0; i < 3; ++i)
        fillBuffer();
    // Set before the output starts, since an output may call refill from within start.
    playing = true;
    priming = false;
    out_->setVolume(1.0);
    out_->start([this] { fillBuffer(); });
}

void TraceSoundPlayer::fillBuffer()
{
    if (!(priming || playing) || !out_)
        return;
    // With 100000 stereo frames and 81920 per buffer, the second call gets 18080 and the third 0.
    // A failed enqueue also ends the sound at the next call.
    const std::int64_t n = std::min(currentFrame + framesPerBuffer, frameCount) - currentFrame;
    if (n <= 0 || lastStatus != 0) {
        if (!priming) {
            // Not immediate: buffers already queued still play, so the completion can run before
            // the sound is over.
            out_->stop(false);
            playing = false;
            if (completion_)
                completion_();
        }
        return;
    }
    buffer_.resize(std::size_t(n * channelCount));
    std::int16_t* o = buffer_.data();
    for (std::int64_t f = 0; f < n; ++f)
        for (int c = 0; c < channelCount; ++c)
            *o++ = mapped(sources_[std::size_t(c)][std::size_t(currentFrame + f)], mappings_[std::size_t(c)]);
    lastStatus = out_->enqueue(buffer_.data(), n * 2 * channelCount);
    currentFrame += n;
}

void TraceSoundPlayer::stop()
{
    if (playing && out_)
        out_->stop(true);
    playing = false;
}

void TraceSoundPlayer::close()
{
    stop();
    out_.reset();
    sources_.clear();
    mappings_.clear();
}

// ---------------------------------------------------------------- the record window

void AdDialog::playSound(bool start)
{
    if (!start) {
        if (soundPlayer && soundPlayer->playing)
            soundPlayer->stop();
        return;
    }
    auto switchOff = [this] {
        if (kv::host::View* content = contentView())
            if (kv::host::View* b = content->viewWithTag(350))
                if (kv::host::DialogHost* d = kv::host::dialogHost())
                    d->setState(b, 0);
    };
    std::vector<int> chans;
    for (int c : {dispChannel1, dispChannel2})
        if (c >= 0 && c < channelCount && c < maxChannelCount && channels[c].enabled)
            chans.push_back(c);
    double T = samplingInterval();
    if (!(T > 0))
        T = 1;
    const std::int64_t top = std::max<std::int64_t>(pointsPerChannel() - 1, 0);
    // Non-finite quotients give 0, and the inner clamp keeps the cast within 64 bits. With T 0.25,
    // a time of 1.1 gives point 4.
    auto index = [&](double t) {
        const double v = std::trunc(t / T);
        return std::clamp<std::int64_t>(std::isfinite(v) ? std::int64_t(std::clamp(v, -9e18, 9e18)) : 0, 0, top);
    };
    const std::int64_t a = index(shownFrom), b = index(shownTo);
    const std::int64_t first = std::min(a, b), last = std::max(a, b);
    // At least eleven points are needed: 5 to 15 plays, 5 to 14 does not.
    if (chans.empty() || last - first < 10) {
        switchOff();
        return;
    }
    if (!soundPlayer)
        soundPlayer = std::make_unique<TraceSoundPlayer>();
    std::vector<const std::int16_t*> sources;
    std::vector<TraceSoundPlayer::Mapping> mappings;
    for (int c : chans) {
        const Channel& ch = channels[c];
        TraceSoundPlayer::Mapping m;
        if (ch.displayMode == 1) {
            m.low = ch.displayBottom;
            // The display span counts both end levels: bottom -100 with span 201 maps -100 to 100.
            m.span = std::int32_t(ch.displaySpan) - 1;
        } else {
            m.low = ch.rangeLow;
            m.span = std::int32_t(ch.rangeHigh) - ch.rangeLow;
        }
        mappings.push_back(m);
        const std::int16_t* s = channelSamples(c);
        sources.push_back(s ? s + first : nullptr);
    }
    soundPlayer->prepare(sources, last - first + 1, int(chans.size()), mappings, 1 / T);
    // The completion may arrive on the output's thread, so the button is changed on the main
    // thread.
    soundPlayer->start([switchOff] {
        if (kv::dispatch::isMainThread())
            switchOff();
        else
            kv::dispatch::async(switchOff);
    });
    // An output that cannot be opened (no sound device) plays nothing: the button goes off again.
    if (soundPlayer->lastStatus != 0)
        switchOff();
}
