#pragma once
// The 2-D particle analysis of a sequence after its dialog: the chosen target
// channels are analysed ROI by ROI on one frame (the current z plane or every
// plane), reported as tab-separated text to the log window, the clipboard or
// Excel, kept in the result store for the overlay and, on request, plotted
// along all frames. The dialog itself (live preview, ROIs from the previewed
// particles) and the overlay drawing are here too; the engine that thresholds
// and measures one frame is ParticleEngine.
#include <cstdint>
#include <string>
#include <string_view>

#include "image/sequence/SeqImage.h"

// The display-mode code of a target name ("RAW" 0 ... "F5" 18), compared
// without regard to the case of ASCII letters; -1 for no match.
int displayModeFromName(std::string_view name);

// Sets bit (offset + k) of dst (bits counted from the least significant bit of
// the first byte) for each nonzero src[k], clears it for each zero; the bits
// outside that run keep their values.
void packBytesToBits(std::uint8_t* dst, int offset, const std::uint8_t* src, std::int64_t n);

// The method part of the report's first line for the settings' "thresMethod".
std::string particleThresholdMethodText(const kv::Value& settings);

// The analysis run on frame: fills the result store and the plots along
// frames, sends the report to the chosen outputs (also after a failure) and
// answers the first nonzero status of the engine or of the plots (257 for
// Command-period). report, when given, receives the text.
std::int64_t runParticleAnalysis(SeqImage::AnalyzeParticle& analyzer, std::int64_t frame,
                                 std::string* report = nullptr);

// Plots the measures of one target column along every frame (each ROI a
// series), keeps the per-frame masks and builds the particle image stack when
// asked: 0, 257 for Command-period, or the first failing status.
std::int64_t plotParticlesAlongFrames(SeqImage::AnalyzeParticle& analyzer, int column, int displayMode,
                                      const kv::Value& plotAlongFrames, std::int64_t roiCount);
// The plots along frames: the missing ones made (plotAlongFramesOn) or all closed
// with their window frames kept.
void prepareParticlePlots(SeqImage::AnalyzeParticle& analyzer);

// The previewed particles' outer borders (at least three points) as outline
// ROIs at frame 0, replacing every ROI of the sequence.
void particlePreviewToRois(SeqImage::AnalyzeParticle& analyzer);
