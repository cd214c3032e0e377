kd_bench(window_placement ${CMAKE_CURRENT_LIST_DIR}/window_placement.cpp DEPS kd_platform)
