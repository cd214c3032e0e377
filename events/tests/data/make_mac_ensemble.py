# A small ensemble document in the layout the Mac keyed archiver writes
# (NSMutableDictionary/NSMutableArray records, class chains, UIDs), made once:
#   python3 make_mac_ensemble.py mac_ensemble.events
import sys
import plistlib, struct
from plistlib import UID
objs = ["$null"]
classes = {}
def add(o):
    objs.append(o); return UID(len(objs)-1)
def cls(name, chain):
    if name not in classes:
        classes[name] = add({"$classes": chain, "$classname": name})
    return classes[name]
def nsdict(d):
    rec = {"NS.keys": [], "NS.objects": [], "$class": None}
    u = add(rec)
    for k, v in d.items():
        rec["NS.keys"].append(add(k)); rec["NS.objects"].append(v if isinstance(v, UID) else add(v))
    rec["$class"] = cls("NSMutableDictionary", ["NSMutableDictionary", "NSDictionary", "NSObject"])
    return u
def nsarray(items):
    rec = {"NS.objects": [], "$class": None}
    u = add(rec)
    for v in items:
        rec["NS.objects"].append(v if isinstance(v, UID) else add(v))
    rec["$class"] = cls("NSMutableArray", ["NSMutableArray", "NSArray", "NSObject"])
    return u
def obj(name, chain, fields):
    rec = dict(fields); u = add(rec); rec["$class"] = cls(name, chain); return u
base = ["EventEnsembleBase", "NSObject"]
n = 200
lapse = struct.pack("<%df" % n, *[i * 0.01 for i in range(n)])
import math
trace = struct.pack("<%df" % n, *[(3.0 if i % 200 < 5 else 0.0) + 0.2*math.sin(i/10) for i in range(n)])
basel = struct.pack("<%df" % n, *[0.0]*n)
exps = []
for e in range(2):
    events = []
    for k in range(3):
        f = 50 * k + 2
        d = nsdict({"lapseFrame": f, "lapseSec": f*0.01, "peakVal": 3.0, "baseVal": 0.0, "startFrame": f-2, "endFrame": f+3,
                    "startSec": (f-2)*0.01, "endSec": (f+3)*0.01, "slopePerMs": 0.5, "halfWidthSec": 0.03, "areaUnderCurve": 0.1})
        events.append(obj("EventEnsembleEvent", ["EventEnsembleEvent"] + base, {"dict": d}))
    ds = obj("EventEnsembleDetectSet", ["EventEnsembleDetectSet"] + base,
             {"events": nsarray(events), "name": add("event detect set[1]"), "yunitTitle": add("mV"),
              "dict": nsdict({"waveformF32_baseline": basel, "setID": 0})})
    ch = obj("EventEnsembleChan", ["EventEnsembleChan"] + base,
             {"detectSets": nsarray([ds]), "dict": nsdict({"dataTypeID": "ad", "name": "Vm", "waveformF32": trace})})
    cell = obj("EventEnsembleCell", ["EventEnsembleCell"] + base, {"channels": nsdict({"ad": ch})})
    exps.append(obj("EventEnsembleExp", ["EventEnsembleExp"] + base,
                    {"cells": nsarray([cell]), "periods": nsarray([0.8]), "name": add("cell%d" % (e+1)),
                     "totalDurationSec": 2.0, "dict": nsdict({"lapseArrayF32": lapse})}))
root = obj("EventEnsemble", ["EventEnsemble", "NSObject"],
           {"exps": nsarray(exps), "periodNames": nsarray(["control", "drug", "wash"]), "maxAmpThres1": 0.0,
            "lineWidthDotPlot": 2.0, "lineWidthLinePlot": 1.0, "lineWidthWaveform": 0.0, "windowSize": add("{800, 600}")})
pl = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": root}, "$objects": objs}
plistlib.dump(pl, open(sys.argv[1], "wb"), fmt=plistlib.FMT_BINARY)
