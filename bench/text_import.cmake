kd_bench(text_import ${CMAKE_CURRENT_LIST_DIR}/text_import.cpp DEPS kd_app)
