kd_bench(line_plot ${CMAKE_CURRENT_LIST_DIR}/line_plot.cpp DEPS kd_foundation)
