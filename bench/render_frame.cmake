# libtiff reads the test picture some of the frames are made of.
find_package(TIFF REQUIRED)
kd_bench(render_frame ${CMAKE_CURRENT_LIST_DIR}/render_frame.cpp DEPS kd_image TIFF::TIFF TBB::tbb)
# The count the histogram is measured against is a plain loop: built like the kernels it faces.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/render_frame.cpp PROPERTIES COMPILE_OPTIONS "-O3")
