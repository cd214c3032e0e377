# EEG recordings: every channel of a generated 32-channel, 1-hour, 512 Hz EDF
# read through the EDF layer, against a pread of the same bytes; and full
# redraws of the trace view (32 rows, 1200 points wide).
kd_bench(eeg_read ${CMAKE_CURRENT_LIST_DIR}/eeg_read.cpp DEPS kd_eeg kd_platform_qt Qt6::Gui)
