kd_bench(intensity_scatter ${CMAKE_CURRENT_LIST_DIR}/intensity_scatter.cpp DEPS kd_seqplot kd_image)
