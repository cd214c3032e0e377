# The QDot tracker's run over a movie on every core and on one thread, and its
# linking alone, next to FFTW's forward and inverse transform of one padded
# frame per frame of the movie on the same threads (FFTW linked here for that
# baseline; TBB for the one-thread figures).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_QDOT_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
kd_bench(qdot_track ${CMAKE_CURRENT_LIST_DIR}/qdot_track.cpp DEPS kd_analysis PkgConfig::BENCH_QDOT_FFTW3F TBB::tbb)
