kd_bench(fast_animation ${CMAKE_CURRENT_LIST_DIR}/fast_animation.cpp DEPS kd_image)
