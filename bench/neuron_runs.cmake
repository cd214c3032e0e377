kd_bench(neuron_runs ${CMAKE_CURRENT_LIST_DIR}/neuron_runs.cpp DEPS kd_neuron)
