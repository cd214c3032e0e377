kd_bench(event_ensemble ${CMAKE_CURRENT_LIST_DIR}/event_ensemble.cpp DEPS kd_events)
