# OpenCV's filters on the same frames are the reference figures.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
kd_bench(image_filters ${CMAKE_CURRENT_LIST_DIR}/image_filters.cpp DEPS kd_processing opencv_core opencv_imgproc TBB::tbb)
target_include_directories(bench_image_filters PRIVATE ${OpenCV_INCLUDE_DIRS})
