kd_bench(layout_media ${CMAKE_CURRENT_LIST_DIR}/layout_media.cpp DEPS kd_app_qt kd_app)
