kd_bench(volume_viewers ${CMAKE_CURRENT_LIST_DIR}/volume_viewers.cpp DEPS kd_volume)
