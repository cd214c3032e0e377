kd_bench(nifti_export ${CMAKE_CURRENT_LIST_DIR}/nifti_export.cpp DEPS kd_formats)
