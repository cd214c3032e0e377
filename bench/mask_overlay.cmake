kd_bench(mask_overlay ${CMAKE_CURRENT_LIST_DIR}/mask_overlay.cpp DEPS kd_analysis kd_image TBB::tbb)
