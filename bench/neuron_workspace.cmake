kd_bench(neuron_workspace ${CMAKE_CURRENT_LIST_DIR}/neuron_workspace.cpp DEPS kd_neuron)
