kd_bench(stimulus_generation ${CMAKE_CURRENT_LIST_DIR}/stimulus_generation.cpp DEPS kd_acquisition)
