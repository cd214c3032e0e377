# zlib is linked here as the baseline the Huffman coder of A/D samples is measured against.
find_package(ZLIB REQUIRED)
kd_bench(ad_datafile ${CMAKE_CURRENT_LIST_DIR}/ad_datafile.cpp DEPS kd_ad ZLIB::ZLIB)
