kd_bench(neuron_swc_import ${CMAKE_CURRENT_LIST_DIR}/neuron_swc_import.cpp DEPS kd_neuron)
