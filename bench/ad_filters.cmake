kd_bench(ad_filters ${CMAKE_CURRENT_LIST_DIR}/ad_filters.cpp DEPS kd_ad)
