kd_bench(stack_registration ${CMAKE_CURRENT_LIST_DIR}/stack_registration.cpp DEPS kd_formats)
