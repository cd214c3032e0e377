kd_bench(camera_acquisition ${CMAKE_CURRENT_LIST_DIR}/camera_acquisition.cpp DEPS kd_acquisition)
