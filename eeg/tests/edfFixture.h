/*
 * Builds a complete EDF or BDF file in memory from texts that a test can set right or wrong. A
 * test fills a File and its Signal entries, and build writes them as fixed-width header fields,
 * followed by the data records it asks the data callback for. samples and tal make the bytes such
 * a callback returns; annotationSignal makes the header entry of a TAL signal.
 */
#pragma once
// Small EDF and BDF files for the tests, written field by field.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace edffix {

struct Signal {
    std::string label = "EEG Fp1";
    std::string unit = "uV";
    std::string physMin = "-3276.8", physMax = "3276.7";
    std::string digMin = "-32768", digMax = "32767";
    int samples = 4;
    std::string transducer, prefilter, reserved;
};

struct File {
    bool bdf = false;
    std::string reserved;  // "EDF+C", ...
    std::string patient = "X X X X";
    std::string recording = "Startdate X X X X";
    std::string date = "01.02.03", time = "10.20.30";
    std::string records = "2";
    std::string duration = "1";
    std::vector<Signal> signals{Signal{}};
    // The bytes of signal s in record r (the right count); zero samples by default.
    std::function<std::vector<std::uint8_t>(int r, int s)> data;
    std::string headerBytes;  // empty: the right number
};

inline std::string pad(std::string s, std::size_t n)
{
    // resize also cuts: a text longer than n loses its end, so the fields after it keep their
    // offsets.
    s.resize(n, ' ');
    return s;
}

// A TAL text of an annotation signal, padded with zeros to n bytes.
inline std::vector<std::uint8_t> tal(const std::string& text, std::size_t n)
{
    std::vector<std::uint8_t> b(text.begin(), text.end());
    b.resize(n, 0);
    return b;
}

inline std::vector<std::uint8_t> build(const File& f)
{
    const std::size_t ns = f.signals.size();
    std::string h;
    // The literal is split because B is a hex digit and would be read as part of the \xff escape.
    h += f.bdf ? std::string("\xff") + "BIOSEMI" : pad("0", 8);
    h += pad(f.patient, 80);
    h += pad(f.recording, 80);
    h += pad(f.date, 8);
    h += pad(f.time, 8);
    h += pad(f.headerBytes.empty() ? std::to_string(256 * (ns + 1)) : f.headerBytes, 8);
    h += pad(f.reserved, 44);
    h += pad(f.records, 8);
    h += pad(f.duration, 8);
    h += pad(std::to_string(ns), 4);
    // Each field is written for all signals before the next field begins. The widths add up to 256
    // bytes per signal, which the header size above counts on: two signals give 256 * 3 = 768.
    for (const Signal& s : f.signals) h += pad(s.label, 16);
    for (const Signal& s : f.signals) h += pad(s.transducer, 80);
    for (const Signal& s : f.signals) h += pad(s.unit, 8);
    for (const Signal& s : f.signals) h += pad(s.physMin, 8);
    for (const Signal& s : f.signals) h += pad(s.physMax, 8);
    for (const Signal& s : f.signals) h += pad(s.digMin, 8);
    for (const Signal& s : f.signals) h += pad(s.digMax, 8);
    for (const Signal& s : f.signals) h += pad(s.prefilter, 80);
    for (const Signal& s : f.signals) h += pad(std::to_string(s.samples), 8);
    for (const Signal& s : f.signals) h += pad(s.reserved, 32);
    std::vector<std::uint8_t> out(h.begin(), h.end());
    const int w = f.bdf ? 3 : 2;
    const int records = std::atoi(f.records.c_str());
    for (int r = 0; r < records; ++r)
        for (std::size_t s = 0; s < ns; ++s) {
            std::vector<std::uint8_t> b;
            if (f.data)
                b = f.data(r, int(s));
            // A block of the wrong length is cut or filled with zeros to samples * w bytes, so
            // later blocks stay in place: 4 samples take 8 bytes in EDF, 12 in BDF.
            b.resize(std::size_t(f.signals[s].samples * w), 0);
            out.insert(out.end(), b.begin(), b.end());
        }
    return out;
}

// Little-endian samples of one signal.
inline std::vector<std::uint8_t> samples(const std::vector<int>& v, bool bdf = false)
{
    std::vector<std::uint8_t> b;
    for (int x : v) {
        // -2 becomes FE FF, with a third byte FF for BDF.
        b.push_back(std::uint8_t(x & 0xff));
        b.push_back(std::uint8_t((x >> 8) & 0xff));
        if (bdf)
            b.push_back(std::uint8_t((x >> 16) & 0xff));
    }
    return b;
}

// An annotation signal.
inline Signal annotationSignal(bool bdf, int samples)
{
    Signal s;
    s.label = bdf ? "BDF Annotations" : "EDF Annotations";
    s.unit = "";
    s.physMin = "-1";
    s.physMax = "1";
    s.digMin = bdf ? "-8388608" : "-32768";
    s.digMax = bdf ? "8388607" : "32767";
    s.samples = samples;
    return s;
}

} // namespace edffix
