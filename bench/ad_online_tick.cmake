kd_bench(ad_online_tick ${CMAKE_CURRENT_LIST_DIR}/ad_online_tick.cpp DEPS kd_ad_qt)
target_compile_definitions(bench_ad_online_tick PRIVATE KD_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
