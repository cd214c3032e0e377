# The QDot tracker's run over a movie and its linking alone, next to FFTW's
# forward and inverse transform of one padded frame per frame of the movie
# (FFTW linked here for that baseline).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_QDOT_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
kd_bench(qdot_track ${CMAKE_CURRENT_LIST_DIR}/qdot_track.cpp DEPS kd_analysis PkgConfig::BENCH_QDOT_FFTW3F)
