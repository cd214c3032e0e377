kd_bench(cube_resample ${CMAKE_CURRENT_LIST_DIR}/cube_resample.cpp DEPS kd_containers)
