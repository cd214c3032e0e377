#pragma once
// The stimulator: the output side of on-line acquisition. It holds the
// waveform texts of four analog and four digital output channels and three
// parameter texts (x, y, z), turns them into one sweep of output samples and
// hands them to the on-line window that plays them while it records.
//
// It is an A/D record window: its record's channels are the generated analog
// outputs (one per enabled channel, in channel order), followed by one shared
// display channel for the digital outputs, each of which keeps its own buffer.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/StimulatorWaveContext.h"
#include "ad/AdDialog.h"
#include "ad/AdOnlineStimulus.h"
#include "ad/StimParam.h"

class Stimulator : public AdDialog, public AdOnlineStimulus {
public:
    // Control tags of the window.
    static constexpr long tagApply = 89, tagStimOn = 90, tagStart = 98, tagComment = 100, tagPreview = 102;
    static constexpr long analogEnableTags[4] = {97, 67, 69, 71};
    static constexpr long analogTextTags[4] = {66, 68, 70, 72};
    static constexpr long analogMarkerTags[4] = {81, 82, 83, 84};
    static constexpr long digitalEnableTags[4] = {73, 75, 77, 79};
    static constexpr long digitalTextTags[4] = {74, 76, 78, 80};
    static constexpr long digitalMarkerTags[4] = {85, 86, 87, 88};
    static constexpr long paramTextTags[3] = {92, 94, 96};
    static constexpr long paramMarkerTags[3] = {110, 111, 112};

    struct AnalogChannel {
        StimulatorParamUnitT unit;
        std::int64_t status = 0;
    };
    struct StimulatorDoutChannel {
        StimulatorParamUnitT unit;
        std::int64_t status = 0;
        std::vector<std::int16_t> buffer;
    };

    explicit Stimulator(AdOnlineStimulusOwner* owner);
    ~Stimulator() override;

    AdOnlineStimulusOwner* owner = nullptr;
    std::array<std::string, 3> paramText{"0.01", "0.12", "0"};
    std::int64_t paramStatus[3] = {0, 0, 0};
    bool stimOn = true;
    bool variesPerSweep = false;
    std::int32_t previewSweep = 0;
    bool changed = true;
    AnalogChannel analog[4];
    StimulatorDoutChannel digital[4];
    // How record references find their records: by default the open offline
    // record windows by data id, and Igor Pro's waves loaded into a record of
    // their own.
    StimulatorWaveContext::RecordLookup recordLookup;
    static StimulatorWaveContext::RecordLookup programRecordLookup();

    // ---- AdOnlineStimulus
    int generate(std::int32_t sweep) override;
    bool isStimOn() const override { return stimOn; }
    bool regeneratesEachSweep(std::int32_t onlineDivider) const override;
    void toSettings(AdOnlineSettings& settings) const override;
    void fromSettings(const AdOnlineSettings& settings) override;
    std::array<std::string, 3> parameterTexts() const override { return paramText; }
    bool outputOn(bool digitalChannel, int index, std::string* text) const override
    {
        if (index < 0 || index >= 4)
            return false;
        const StimulatorParamUnitT& u = digitalChannel ? digital[index].unit : analog[index].unit;
        if (text)
            *text = u.cmdStr;
        return u.useSw;
    }
    void setParameterTexts(const std::array<std::string, 3>& texts) override;
    bool windowFrame(rectT<double>& frame, bool& shown) const override;
    void placeWindow(const rectT<double>& frame) override;

    // Sizes the record's samples and the enabled digital buffers; -108 when a
    // digital buffer cannot be had (everything is released then).
    int allocateBuffers();
    int allocateData() override;
    void releaseData() override;

    // ---- the controls' actions
    void setChannelEnabled(bool digitalChannel, int index, bool on);
    void setChannelText(bool digitalChannel, int index, const std::string& text);
    void setParamText(int which, const std::string& text);
    void setStimOn(bool on);
    void setPreviewSweep(std::int32_t sweep);
    // The apply button: generate(-1). Without the on-line window's samples
    // nothing can be built; the user is told so rather than left with no traces.
    int apply();
    bool applyEnabled() const;
    bool markerShown(bool digitalChannel, int index) const;
    bool doCommand(long tag) override;

    // ---- the window
    // Loads the window from "Stimulator" (hidden) when it has none: 0 or 256.
    int openStimulatorWindow();
    // Listed in bold in the Window menu (30065).
    int message(messageT* m) override;
    // Closing only hides the window.
    void close() override { setVisible(false); }
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }
    // Return or Enter acts as the apply button while it is shown and enabled.
    bool keyDown(const kv::host::Event& e) override;
    // The analog outputs as traces; the digital outputs from their own
    // buffers on the shared display channel, each with its own dash pattern.
    void drawSweep(const kv::CanvasRect& rect) override;
    void updatePeakPanel() override {}
    // The record window's controls (its time range, duration and sampling
    // interval follow every generation), then the stimulator's own.
    void updateWindowControls(bool markDirty) override;

    // Whether a text uses the sweep number: a letter c or C with no letter
    // directly before or after it.
    static bool usesSweepNumber(const std::string& text);
    // The display value of a digital channel's high samples.
    static std::int16_t digitalHigh(int index) { return std::int16_t(3200 + 640 * index); }

private:
    bool anyChannelEnabled() const;
    void refreshControls();
};
