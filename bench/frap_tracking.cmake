kd_bench(frap_tracking ${CMAKE_CURRENT_LIST_DIR}/frap_tracking.cpp DEPS kd_analysis)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_link_libraries(bench_frap_tracking PRIVATE opencv_core opencv_imgproc)
target_include_directories(bench_frap_tracking SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
