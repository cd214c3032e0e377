kd_bench(layout_long_elements ${CMAKE_CURRENT_LIST_DIR}/layout_long_elements.cpp DEPS kd_layout_qt)
