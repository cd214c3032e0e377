kd_bench(stack_surface ${CMAKE_CURRENT_LIST_DIR}/stack_surface.cpp DEPS kd_volume)
kd_bench(stack_surface_gl ${CMAKE_CURRENT_LIST_DIR}/stack_surface_gl.cpp DEPS kd_volume_qt)
