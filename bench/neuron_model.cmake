kd_bench(neuron_model ${CMAKE_CURRENT_LIST_DIR}/neuron_model.cpp DEPS kd_neuron)
