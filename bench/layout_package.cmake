kd_bench(layout_package ${CMAKE_CURRENT_LIST_DIR}/layout_package.cpp DEPS kd_layout_qt)
