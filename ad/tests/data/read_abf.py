# Reads an ABF file with neo's Axon reader and prints what it found, one item a
# line: "sweeps N"; per channel "channel UNITS RATE_HZ"; per sweep and channel
# "values S C v0 v1 ..." (physical values). Exit 3 when neo is missing.
import sys

try:
    from neo.rawio import AxonRawIO
except ImportError:
    sys.exit(3)

r = AxonRawIO(filename=sys.argv[1])
r.parse_header()
chans = r.header["signal_channels"]
print("sweeps", r.segment_count(0))
for c in chans:
    print("channel", c["units"] or "-", repr(float(c["sampling_rate"])))
for s in range(r.segment_count(0)):
    raw = r.get_analogsignal_chunk(block_index=0, seg_index=s, stream_index=0)
    v = r.rescale_signal_raw_to_float(raw, dtype="float64", stream_index=0)
    for c in range(v.shape[1]):
        print("values", s, c, " ".join(repr(float(x)) for x in v[:, c]))
