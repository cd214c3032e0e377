kd_bench(volume_open ${CMAKE_CURRENT_LIST_DIR}/volume_open.cpp DEPS kd_formats)
