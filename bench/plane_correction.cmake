# Plane processing through the pixel entry, cold and warm, and its stages
# next to OpenCV's median and affine warp on the same plane.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
kd_bench(plane_correction ${CMAKE_CURRENT_LIST_DIR}/plane_correction.cpp DEPS kd_image opencv_core opencv_imgproc)
target_include_directories(bench_plane_correction PRIVATE ${OpenCV_INCLUDE_DIRS})
