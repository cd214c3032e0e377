kd_bench(memcpy_baseline ${CMAKE_CURRENT_LIST_DIR}/memcpy_baseline.cpp)
