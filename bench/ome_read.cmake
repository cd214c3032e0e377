kd_bench(ome_read ${CMAKE_CURRENT_LIST_DIR}/ome_read.cpp DEPS kd_formats)
