kd_bench(lut_formula ${CMAKE_CURRENT_LIST_DIR}/lut_formula.cpp DEPS kd_image)
