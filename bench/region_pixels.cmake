kd_bench(region_pixels ${CMAKE_CURRENT_LIST_DIR}/region_pixels.cpp DEPS kd_image)
