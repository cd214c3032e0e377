kd_bench(neuron_spines ${CMAKE_CURRENT_LIST_DIR}/neuron_spines.cpp DEPS kd_neuron)
