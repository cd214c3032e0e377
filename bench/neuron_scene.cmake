# The tracing window's 3-D scene: one redraw of the Scnn1a cell with 10^6
# splats against glDrawArrays of the same vertices and points in the same
# window (run under xvfb-run); and the splat creation of a 512 x 512 x 100
# stack against one pass of the library's voxel scan over it.
kd_bench(neuron_scene ${CMAKE_CURRENT_LIST_DIR}/neuron_scene.cpp DEPS kd_neuron kd_platform_qt Qt6::Gui)
