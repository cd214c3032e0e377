kd_bench(render_frame ${CMAKE_CURRENT_LIST_DIR}/render_frame.cpp DEPS kd_image TBB::tbb)
