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
// (the physical values stay the same). A trigger channel ("Status" or
// "Trigger") of whole codes beyond that (BDF's 24 bits) is written as its
// codes' low 16 bits, physical 0 ... 65535 at a gain of exactly 1, each change
// of a code past 16 bits also an annotation "<label> <code>". Any other channel
// (24-bit BDF, the microvolts of a text export) is scaled to 16 bits over the
// range its values span, one digital step being that range / 65535. A sample
// without a value (NaN) is written as the digital minimum. A data channel
// labelled "EDF Annotations" is written as "EDF_Annotations".
//
// Annotations keep their onsets, durations and texts.
//
// Data records: an EDF or BDF recording keeps its own record duration; other
// recordings get records of about one second (a whole number of the first
// channel's samples that divides its sample count where one near a second
// does; else the divisor nearest a second that keeps a record within the
// rules' 61440 bytes; otherwise one-second records whose last one repeats each
// channel's last value to its end, which the note says). The start is the
// recording's date and time, or the EDF stand-in date with the recording's
// clock time where it gives only that.
//
// The file is written beside the target, its header read back, and renamed
// over it when complete, so the target is never half-written.
#include <functional>
#include <string>

#include "eeg/EEGReaderSource.h"
#include "platform/status.h"

// The work runs on every core; the caller's thread waits for it. Between its
// steps progress, when given, hears the fraction done (0 to 1, from one thread
// at a time, the last call once the file is on the disk, before it replaces
// the target) and stops the export by answering false; without it, Ctrl+.
// stops it.
//
// 0; 266 with a stored sentence for a recording EDF cannot hold; 257 when the
// user stopped it; a system file error. note receives the sentences for the
// log, one a line (padding, samples without a value, a renamed channel,
// trigger codes past 16 bits), else empty.
kvStatus writeEDFRecording(const EEGReaderSource& reader, const std::string& path, std::string* note = nullptr,
                           const std::function<bool(double)>& progress = {});
