#pragma once
// Writing an open recording as an EDF+ file (continuous, "EDF+C") for other
// programs: every channel with its label, physical range and unit and its own
// sampling rate, the start date and time, and the annotations in an "EDF
// Annotations" signal whose first entry in each data record is that record's
// time stamp.
//
// Samples: a channel whose values are whole digital values inside a digital
// range of at most 65536 values (EDF and Nihon Kohden waveform files) keeps
// them exactly, its digital range moved into 16 bits where it lies outside
// (the physical values stay the same); any other channel (24-bit BDF, the
// microvolts of a text export) is scaled to 16 bits over the range its values
// span, one digital step being that range / 65535.
//
// Data records: an EDF or BDF recording keeps its own record duration; other
// recordings get records of about one second (a whole number of the first
// channel's samples that divides its sample count where one near a second
// does; otherwise one-second records whose last one repeats each channel's
// last value to its end, which the note says).
//
// The file is written beside the target and renamed over it when complete, so
// the target is never half-written.
#include <functional>
#include <string>

#include "eeg/EEGReaderSource.h"
#include "platform/status.h"

// The work runs on every core; the caller's thread waits for it. Between its
// steps progress, when given, hears the fraction done (0 to 1, from one thread
// at a time, the last call after the last byte before the file replaces the
// target) and stops the export by answering false; without it, Ctrl+. stops it.
//
// 0; 266 with a stored sentence for a recording EDF cannot hold; 257 when the
// user stopped it; a system file error. note receives a sentence for the log
// when the file's records hold more than the recording (padding), else empty.
kvStatus writeEDFRecording(const EEGReaderSource& reader, const std::string& path, std::string* note = nullptr,
                           const std::function<bool(double)>& progress = {});
