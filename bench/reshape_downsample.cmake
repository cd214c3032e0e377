kd_bench(reshape_downsample ${CMAKE_CURRENT_LIST_DIR}/reshape_downsample.cpp DEPS kd_formats)
