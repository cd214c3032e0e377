# The bare mixture library is the baseline: the benchmark links it itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_ARMADILLO REQUIRED IMPORTED_TARGET armadillo)
kd_bench(gmm_clusters ${CMAKE_CURRENT_LIST_DIR}/gmm_clusters.cpp DEPS kd_analysis kd_numeric PkgConfig::BENCH_ARMADILLO)
