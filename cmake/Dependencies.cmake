# Libraries installed from Debian. platform/ links them all
# (tarvex_external); another library names only the few it includes itself
# (scripts/layers.txt lists the headers each layer may include).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(TARVEX_PKG_MODULES
  sdl2 x11 alsa freetype2 fontconfig zlib libpng libjpeg ogg vorbis vorbisfile
  sqlite3 libevent libevent_pthreads uuid expat)
pkg_check_modules(TARVEX_PKGS REQUIRED IMPORTED_TARGET ${TARVEX_PKG_MODULES})
# Opened at run time when a feature first needs them (platform/SharedLibrary.h),
# so the program does not load them and their dependencies at start; only
# their headers are used at build time:
#   libcurl on the first HTTPS post (platform/HttpsPost.cpp),
#   PortAudio, with JACK and Berkeley DB, on the sound-device preloading
#   thread (platform/AudioStream.cpp),
#   libevent's TLS part with OpenSSL on the first https connection of the
#   event loop client (platform/EventHttpClient.cpp),
#   RtMidi on the first MIDI port list (platform/RtMidiBackend.cpp).
pkg_check_modules(TARVEX_OPENED REQUIRED libcurl portaudio-2.0 libevent_openssl openssl rtmidi)

# Debian ships neither TinyXML, libb64 nor faad2 with pkg-config files.
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
find_path(B64_INCLUDE_DIR b64/encode.h REQUIRED)
find_library(B64_LIBRARY b64 REQUIRED)
find_path(FAAD_INCLUDE_DIR neaacdec.h REQUIRED)
find_library(FAAD_LIBRARY faad REQUIRED)

add_library(tarvex_external INTERFACE)
target_link_libraries(tarvex_external INTERFACE
  PkgConfig::TARVEX_PKGS ${TINYXML_LIBRARY} ${B64_LIBRARY} ${FAAD_LIBRARY} Threads::Threads dl m)
target_include_directories(tarvex_external SYSTEM INTERFACE
  ${TINYXML_INCLUDE_DIR} ${B64_INCLUDE_DIR} ${FAAD_INCLUDE_DIR} ${TARVEX_OPENED_INCLUDE_DIRS})
# TinyXML on Debian is built with STL strings.
target_compile_definitions(tarvex_external INTERFACE TIXML_USE_STL)

# The few a library outside platform/ names itself.
pkg_check_modules(TARVEX_VORBIS REQUIRED IMPORTED_TARGET ogg vorbis vorbisfile)
add_library(tarvex_vorbis INTERFACE) # Ogg Vorbis reading and comment headers (formats/)
target_link_libraries(tarvex_vorbis INTERFACE PkgConfig::TARVEX_VORBIS)
add_library(tarvex_b64 INTERFACE) # base64 of the tag items (formats/)
target_link_libraries(tarvex_b64 INTERFACE ${B64_LIBRARY})
target_include_directories(tarvex_b64 SYSTEM INTERFACE ${B64_INCLUDE_DIR})
pkg_check_modules(TARVEX_FFTW REQUIRED IMPORTED_TARGET fftw3f)
add_library(tarvex_fftw INTERFACE) # single-precision FFT of the analysis (audio/dsp/)
target_link_libraries(tarvex_fftw INTERFACE PkgConfig::TARVEX_FFTW)
add_library(tarvex_tinyxml INTERFACE) # the layout document (gui/screens/), the MIDI mapping documents (control/),
# the played-track request documents (library/) and the service's answers (online/spins/)
target_link_libraries(tarvex_tinyxml INTERFACE ${TINYXML_LIBRARY})
target_include_directories(tarvex_tinyxml SYSTEM INTERFACE ${TINYXML_INCLUDE_DIR})
target_compile_definitions(tarvex_tinyxml INTERFACE TIXML_USE_STL)
pkg_check_modules(TARVEX_ZLIB REQUIRED IMPORTED_TARGET zlib)
add_library(tarvex_zlib INTERFACE) # one-shot compression of the played-track request (online/spins/)
target_link_libraries(tarvex_zlib INTERFACE PkgConfig::TARVEX_ZLIB)
