kd_bench(image_datafile ${CMAKE_CURRENT_LIST_DIR}/image_datafile.cpp DEPS kd_image)
