find_package(TIFF REQUIRED)
kd_bench(neuron_tiff ${CMAKE_CURRENT_LIST_DIR}/neuron_tiff.cpp DEPS kd_neuron TIFF::TIFF)
