kd_bench(excel_workbook ${CMAKE_CURRENT_LIST_DIR}/excel_workbook.cpp DEPS kd_bridges)
