kd_bench(movie_decode ${CMAKE_CURRENT_LIST_DIR}/movie_decode.cpp DEPS kd_formats)
