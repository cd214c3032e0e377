kd_bench(tiff_write ${CMAKE_CURRENT_LIST_DIR}/tiff_write.cpp DEPS kd_formats)
