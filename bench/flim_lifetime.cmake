kd_bench(flim_lifetime ${CMAKE_CURRENT_LIST_DIR}/flim_lifetime.cpp DEPS kd_image)
