kd_bench(plot_drawing ${CMAKE_CURRENT_LIST_DIR}/plot_drawing.cpp DEPS kd_plot)
