kd_bench(seq_recording ${CMAKE_CURRENT_LIST_DIR}/seq_recording.cpp DEPS kd_acquisition)
