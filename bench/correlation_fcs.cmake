kd_bench(correlation_fcs ${CMAKE_CURRENT_LIST_DIR}/correlation_fcs.cpp DEPS kd_plot kd_numeric TBB::tbb)
find_package(ALGLIB REQUIRED)
target_include_directories(bench_correlation_fcs SYSTEM PRIVATE ${ALGLIB_INCLUDE_DIRS})
target_link_libraries(bench_correlation_fcs PRIVATE ${ALGLIB_LIB})
