# The libraries that single features use, opened at their first call rather
# than at start (see kd_lazy_library): a start loads what its first window
# needs. Each library is listed once, with every folder library that calls it.
find_library(KD_ALGLIB_SO alglib REQUIRED)
kd_lazy_library(alglib LIBRARIES ${KD_ALGLIB_SO} USERS kd_numeric kd_analysis
                TESTS kd_numeric_tests kd_analysis_tests)
find_library(KD_ARMADILLO_SO armadillo REQUIRED)
kd_lazy_library(armadillo LIBRARIES ${KD_ARMADILLO_SO} USERS kd_numeric TESTS kd_numeric_tests kd_analysis_tests)
find_package(GSL REQUIRED)
kd_lazy_library(gsl LIBRARIES GSL::gsl GSL::gslcblas USERS kd_numeric kd_processing
                TESTS kd_numeric_tests kd_processing_tests)
find_library(KD_FFTW3F_SO fftw3f REQUIRED)
find_library(KD_FFTW3F_THREADS_SO fftw3f_threads REQUIRED)
kd_lazy_library(fftw LIBRARIES ${KD_FFTW3F_THREADS_SO} ${KD_FFTW3F_SO} USERS kd_numeric TESTS kd_numeric_tests)
find_library(KD_OPENCV_CORE_SO opencv_core REQUIRED)
find_library(KD_OPENCV_IMGPROC_SO opencv_imgproc REQUIRED)
# The movie recorder's object detectors: a trained cascade, or an ONNX network.
find_library(KD_OPENCV_OBJDETECT_SO opencv_objdetect REQUIRED)
find_library(KD_OPENCV_DNN_SO opencv_dnn REQUIRED)
kd_lazy_library(opencv LIBRARIES ${KD_OPENCV_DNN_SO} ${KD_OPENCV_OBJDETECT_SO} ${KD_OPENCV_IMGPROC_SO} ${KD_OPENCV_CORE_SO}
                USERS kd_processing kd_formats TESTS kd_processing_tests kd_formats_tests)
find_library(KD_LIBZIP_SO zip REQUIRED)
kd_lazy_library(zip LIBRARIES ${KD_LIBZIP_SO} USERS kd_formats TESTS kd_formats_tests)
find_library(KD_POPPLER_QT6_SO poppler-qt6 REQUIRED)
kd_lazy_library(poppler LIBRARIES ${KD_POPPLER_QT6_SO} USERS kd_formats_qt kd_layout_qt
                TESTS kd_formats_tests kd_layout_tests)
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
kd_lazy_library(multimedia LIBRARIES Qt6::Multimedia USERS kd_platform_qt kd_ad_qt kd_acquisition_qt
                TESTS kd_platform_qt_tests kd_ad_tests kd_acquisition_tests kd_layout_tests kd_formats_tests)
find_package(qpdf REQUIRED)
kd_lazy_library(qpdf LIBRARIES qpdf::libqpdf USERS kd_platform_qt
                TESTS kd_platform_qt_tests kd_layout_tests)
# The tracing library's spine classifier (FANN) and its OpenGL 1.x drawing.
find_library(KD_FANN_SO fann REQUIRED)
kd_lazy_library(fann LIBRARIES ${KD_FANN_SO} USERS kd_neuron TESTS kd_neuron_tests)
find_library(KD_GL_SO GL REQUIRED)
find_library(KD_GLU_SO GLU REQUIRED)
kd_lazy_library(gl LIBRARIES ${KD_GLU_SO} ${KD_GL_SO} USERS kd_neuron TESTS kd_neuron_tests kd_neuron_gl_tests)
# Qt's print support: the printers, the print dialog and the page setup.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
kd_lazy_library(printsupport LIBRARIES Qt6::PrintSupport USERS kd_platform_qt kd_ad_qt kd_layout_qt
                TESTS kd_platform_qt_tests kd_ad_tests kd_layout_tests)
# The XML side files of vendor formats, OME-XML, a recording's video index and
# the default ratio parameters.
find_library(KD_PUGIXML_SO pugixml REQUIRED)
kd_lazy_library(pugixml LIBRARIES ${KD_PUGIXML_SO} USERS kd_eeg kd_image kd_formats
                TESTS kd_eeg_tests kd_image_tests kd_formats_tests)
# The recognizer of spoken command words.
find_library(KD_POCKETSPHINX_SO pocketsphinx REQUIRED)
find_library(KD_SPHINXBASE_SO sphinxbase REQUIRED)
kd_lazy_library(pocketsphinx LIBRARIES ${KD_POCKETSPHINX_SO} ${KD_SPHINXBASE_SO} USERS kd_platform_speech)
