kd_bench(neuron_core ${CMAKE_CURRENT_LIST_DIR}/neuron_core.cpp DEPS kd_neuron)
