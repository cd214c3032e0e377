kd_bench(containers ${CMAKE_CURRENT_LIST_DIR}/containers.cpp DEPS kd_containers)
