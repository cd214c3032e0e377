kd_bench(segmentation ${CMAKE_CURRENT_LIST_DIR}/segmentation.cpp DEPS kd_analysis kd_image)
