kd_bench(event_search ${CMAKE_CURRENT_LIST_DIR}/event_search.cpp DEPS kd_seqplot)
