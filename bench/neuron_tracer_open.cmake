kd_bench(neuron_tracer_open ${CMAKE_CURRENT_LIST_DIR}/neuron_tracer_open.cpp DEPS kd_neuron)
