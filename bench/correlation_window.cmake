kd_bench(correlation_window ${CMAKE_CURRENT_LIST_DIR}/correlation_window.cpp DEPS kd_plot_qt)
