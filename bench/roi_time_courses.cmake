kd_bench(roi_time_courses ${CMAKE_CURRENT_LIST_DIR}/roi_time_courses.cpp DEPS kd_image TBB::tbb)
# The plain pass is built as the program's ROI kernels are (CalcMeanRec.cpp), to run a vector at a time.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/roi_time_courses.cpp PROPERTIES COMPILE_OPTIONS "-O3")
