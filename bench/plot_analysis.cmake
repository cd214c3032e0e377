kd_bench(plot_analysis ${CMAKE_CURRENT_LIST_DIR}/plot_analysis.cpp DEPS kd_seqplot)
