kd_bench(tiff_read ${CMAKE_CURRENT_LIST_DIR}/tiff_read.cpp DEPS kd_formats)
