find_package(Eigen3 REQUIRED NO_MODULE)
kd_bench(event_detect ${CMAKE_CURRENT_LIST_DIR}/event_detect.cpp DEPS kd_numeric Eigen3::Eigen)
