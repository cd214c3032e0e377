#pragma once
// The desktop's sound input for speech recognition: the default input of the
// sound server (PulseAudio or PipeWire) through Qt Multimedia, at 16 kHz, one
// channel, 16 bits where the input gives it, else converted.
namespace kv::qt {

// Installs the default input as the maker of kv::speech::defaultAudioInput.
void installAudioInput();

}  // namespace kv::qt
