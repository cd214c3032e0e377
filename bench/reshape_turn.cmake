kd_bench(reshape_turn ${CMAKE_CURRENT_LIST_DIR}/reshape_turn.cpp DEPS kd_formats kd_containers)
kd_bench_itk(reshape_turn)
