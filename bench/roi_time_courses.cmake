kd_bench(roi_time_courses ${CMAKE_CURRENT_LIST_DIR}/roi_time_courses.cpp DEPS kd_image TBB::tbb)
