# Prints what MNE reads from an EDF or BDF file, for the export test to compare
# with the recording it wrote: one line per fact, tab-separated, the samples in
# the file's own physical unit (MNE's volts divided back by the unit's factor;
# trigger channels, marked "stim", MNE gives in that unit already, as whole
# numbers), the events MNE finds on the trigger channels, and the annotations
# with their durations.
import sys

import mne

path = sys.argv[1]
read = mne.io.read_raw_bdf if path.lower().endswith(".bdf") else mne.io.read_raw_edf
raw = read(path, preload=True, verbose="error")
units = getattr(raw, "_orig_units", {}) or {}
factor = {"uV": 1e-6, "µV": 1e-6, "mV": 1e-3, "nV": 1e-9, "V": 1.0}
print("sfreq\t%.9g" % raw.info["sfreq"])
print("nchan\t%d" % len(raw.ch_names))
print("ntimes\t%d" % raw.n_times)
meas = raw.info["meas_date"]
print("start\t%s" % (meas.strftime("%Y-%m-%d %H:%M:%S") if meas else "none"))
data = raw.get_data()
kinds = raw.get_channel_types()
for name, kind, row in zip(raw.ch_names, kinds, data):
    # A trigger channel ("Status", "Trigger") is given in the file's unit as it stands.
    scale = 1.0 if kind == "stim" else factor.get(units.get(name, ""), 1.0)
    print("%s\t%s\t%s" % ("stim" if kind == "stim" else "ch", name, " ".join("%.9g" % (v / scale) for v in row)))
if "stim" in kinds:
    events = mne.find_events(raw, verbose="error")
    print("events\t%s" % " ".join("%d:%d:%d" % tuple(e) for e in events))
for a in raw.annotations:
    print("annotation\t%.7f\t%.7f\t%s" % (a["onset"], a["duration"], a["description"]))
