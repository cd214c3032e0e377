kd_bench(ad_sweep ${CMAKE_CURRENT_LIST_DIR}/ad_sweep.cpp DEPS kd_ad_qt)
