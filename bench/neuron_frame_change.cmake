kd_bench(neuron_frame_change ${CMAKE_CURRENT_LIST_DIR}/neuron_frame_change.cpp DEPS kd_app_qt kd_app kd_image_qt)
target_compile_definitions(bench_neuron_frame_change PRIVATE KD_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
