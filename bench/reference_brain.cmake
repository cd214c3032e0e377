kd_bench(reference_brain ${CMAKE_CURRENT_LIST_DIR}/reference_brain.cpp DEPS kd_formats)
