kd_bench(image_view ${CMAKE_CURRENT_LIST_DIR}/image_view.cpp DEPS kd_image_qt)
target_compile_definitions(bench_image_view PRIVATE KD_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
