kd_bench(neuron_images ${CMAKE_CURRENT_LIST_DIR}/neuron_images.cpp DEPS kd_neuron)
