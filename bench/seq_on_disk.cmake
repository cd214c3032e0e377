kd_bench(seq_on_disk ${CMAKE_CURRENT_LIST_DIR}/seq_on_disk.cpp DEPS kd_image)
