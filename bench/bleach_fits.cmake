kd_bench(bleach_fits ${CMAKE_CURRENT_LIST_DIR}/bleach_fits.cpp DEPS kd_processing kd_numeric)
