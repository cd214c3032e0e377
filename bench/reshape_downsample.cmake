kd_bench(reshape_downsample ${CMAKE_CURRENT_LIST_DIR}/reshape_downsample.cpp DEPS kd_formats)
kd_bench_itk(reshape_downsample)
