# FFTW is linked here for the bare r2c transform the spectra are measured against.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
kd_bench(ad_fft_magnitudes ${CMAKE_CURRENT_LIST_DIR}/ad_fft_magnitudes.cpp DEPS kd_ad kd_numeric PkgConfig::BENCH_FFTW3F)
# The baseline's int16-to-float loop runs vectorised, as the spectra's own loops do.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ad_fft_magnitudes.cpp PROPERTIES COMPILE_OPTIONS "-O3")
