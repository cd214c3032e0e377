# The program's start against a minimal Qt window showing the same menus,
# both on a private X server. The minimal window is a program of its own, not
# a benchmark (scripts/bench runs only bench_*).
pkg_check_modules(KD_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(kd_minimal_qt_window ${CMAKE_CURRENT_LIST_DIR}/startup/minimalWindow.cpp)
target_link_libraries(kd_minimal_qt_window PRIVATE Qt6::Widgets)
kd_bench(startup ${CMAKE_CURRENT_LIST_DIR}/startup.cpp DEPS PkgConfig::KD_XCB)
target_compile_definitions(bench_startup PRIVATE KD_KELVDESK="$<TARGET_FILE:kelvdesk>"
                           KD_MINIMAL_WINDOW="$<TARGET_FILE:kd_minimal_qt_window>")
add_dependencies(bench_startup kelvdesk kd_minimal_qt_window)
