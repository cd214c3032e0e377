# The own 3-D FFT and the Richardson-Lucy iterations, each next to FFTW's plan of
# the same volume made once in the run (FFTW linked here for that baseline).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_FFT3D_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
find_library(BENCH_FFT3D_THREADS fftw3f_threads REQUIRED)
kd_bench(fft3d ${CMAKE_CURRENT_LIST_DIR}/fft3d.cpp DEPS kd_numeric ${BENCH_FFT3D_THREADS} PkgConfig::BENCH_FFT3D_FFTW3F)
