kd_bench(fileT_read ${CMAKE_CURRENT_LIST_DIR}/fileT_read.cpp DEPS kd_foundation)
