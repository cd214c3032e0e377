# The EEG viewer's Export EDF of generated 32- and 64-channel recordings (and
# 64 channels x 8 hours with KD_BENCH_EDF_LONG=1), beside a plain writer of the
# same bytes; the export as the viewer runs it, with the main thread's longest
# wait.
kd_bench(edf_export ${CMAKE_CURRENT_LIST_DIR}/edf_export.cpp DEPS kd_app kd_eeg)
