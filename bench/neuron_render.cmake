# The tracing window's drawing: a 2-D paint of a 100,000-vertex model with
# spheres and frusta into a 2048 x 2048 QImage through the 2-D renderer,
# against QPainter drawing the same ellipses and lines directly; and the splat
# build of a 512 x 512 x 512 volume, against a threshold count over it.
kd_bench(neuron_render ${CMAKE_CURRENT_LIST_DIR}/neuron_render.cpp DEPS kd_neuron kd_platform_qt Qt6::Gui)
