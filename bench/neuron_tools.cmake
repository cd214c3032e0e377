# The 3-D view's picks: a seed pick along the ray through a 1024 x 1024 x 200
# stack against numpy's maximum along the same sampled ray, and a vertex pick
# on the Scnn1a cell against numpy's ray-sphere test of all its nodes.
kd_bench(neuron_tools ${CMAKE_CURRENT_LIST_DIR}/neuron_tools.cpp DEPS kd_neuron kd_platform_qt)
