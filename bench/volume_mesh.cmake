kd_bench(volume_mesh ${CMAKE_CURRENT_LIST_DIR}/volume_mesh.cpp DEPS kd_volume)
kd_bench(volume_gl ${CMAKE_CURRENT_LIST_DIR}/volume_gl.cpp DEPS kd_volume_qt)
