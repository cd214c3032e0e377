kd_bench(movie_record ${CMAKE_CURRENT_LIST_DIR}/movie_record.cpp DEPS kd_formats)
