kd_bench(spoken_commands ${CMAKE_CURRENT_LIST_DIR}/spoken_commands.cpp DEPS kd_platform_speech)
