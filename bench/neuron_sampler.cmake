kd_bench(neuron_sampler ${CMAKE_CURRENT_LIST_DIR}/neuron_sampler.cpp DEPS kd_neuron)
