# ITK (Debian's 5.2, as formats/nifti/itk uses it) gives the reshape's
# baselines; the fuzz build (clang, which its headers refuse) has none.
if(NOT KD_FUZZ)
  find_package(ITK REQUIRED COMPONENTS ITKCommon ITKImageGrid ITKImageFunction ITKTransform)
  kd_bench(reshape_itk ${CMAKE_CURRENT_LIST_DIR}/reshape_itk.cpp DEPS kd_formats kd_containers)
  target_include_directories(bench_reshape_itk SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(bench_reshape_itk PRIVATE ${ITK_LIBRARIES})
endif()
