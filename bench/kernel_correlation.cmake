kd_bench(kernel_correlation ${CMAKE_CURRENT_LIST_DIR}/kernel_correlation.cpp DEPS kd_numeric)
