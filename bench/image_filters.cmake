kd_bench(image_filters ${CMAKE_CURRENT_LIST_DIR}/image_filters.cpp DEPS kd_processing)
