kd_bench(czi_convert ${CMAKE_CURRENT_LIST_DIR}/czi_convert.cpp DEPS kd_formats)
