kd_bench(vendor_formats ${CMAKE_CURRENT_LIST_DIR}/vendor_formats.cpp DEPS kd_formats)
