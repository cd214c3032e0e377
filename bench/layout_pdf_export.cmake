kd_bench(layout_pdf_export ${CMAKE_CURRENT_LIST_DIR}/layout_pdf_export.cpp DEPS kd_layout_qt)
