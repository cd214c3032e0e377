# libtiff is linked only here: it is the baseline the program's reader is measured against.
find_package(TIFF REQUIRED)
kd_bench(tiff_read ${CMAKE_CURRENT_LIST_DIR}/tiff_read.cpp DEPS kd_formats TIFF::TIFF TBB::tbb)
