kd_bench(device_waits ${CMAKE_CURRENT_LIST_DIR}/device_waits.cpp DEPS kd_acquisition kd_devices)
