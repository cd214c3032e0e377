kd_bench(stack_surface_integer ${CMAKE_CURRENT_LIST_DIR}/stack_surface_integer.cpp DEPS kd_volume TBB::tbb)
