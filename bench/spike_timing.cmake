kd_bench(spike_timing ${CMAKE_CURRENT_LIST_DIR}/spike_timing.cpp DEPS kd_numeric)
