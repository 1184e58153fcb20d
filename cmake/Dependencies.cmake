# Libraries installed from Debian. platform/ links them all
# (tarvex_external); another library names only the few it includes itself
# (scripts/layers.txt lists the headers each layer may include).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Loaded by the window library's own dependencies as well: always shared.
set(TARVEX_PKG_MODULES sdl2 x11 alsa ogg vorbis libevent libevent_pthreads expat)
pkg_check_modules(TARVEX_PKGS REQUIRED IMPORTED_TARGET ${TARVEX_PKG_MODULES})
# Used by the program alone; their link items come from tarvex_link_choice.
set(TARVEX_CHOSEN_MODULES freetype2 fontconfig zlib libpng libjpeg vorbisfile sqlite3 uuid)
pkg_check_modules(TARVEX_CHOSEN REQUIRED ${TARVEX_CHOSEN_MODULES})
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

# The libraries only the program uses come, in the program itself, from the
# static archives Debian ships with them (and libstdc++ and libgcc from
# the compiler's): the dynamic loader then maps 54 objects instead of 70
# and binds 6,200 symbols instead of 11,100, a third less of its work
# before main.
# A target with the property TARVEX_STATIC_DEPENDENCIES set (app/tarvex in
# the builds that are not sanitized) links those archives; the tests, tools
# and benchmarks link the shared libraries. Where an archive is missing
# the shared library serves every target.
set(TARVEX_LINK_STATIC "$<BOOL:$<TARGET_PROPERTY:TARVEX_STATIC_DEPENDENCIES>>")

# tarvex_link_choice(<variable> <name> [<need>...]): the link items of
# lib<name>: its archive followed by the <need> items (what the archive
# itself calls, the link items of other libraries) for such a target, the
# shared library for any other.
function(tarvex_link_choice variable name)
  find_library(TARVEX_SHARED_${name} NAMES ${name} REQUIRED)
  find_library(TARVEX_ARCHIVE_${name} NAMES lib${name}.a)
  if(TARVEX_ARCHIVE_${name})
    set(items "$<${TARVEX_LINK_STATIC}:${TARVEX_ARCHIVE_${name}}>")
    foreach(need IN LISTS ARGN)
      if(need MATCHES "^\\$<\\$<NOT:")
        # another choice's shared library: its own item links it
      elseif(need MATCHES "^\\$<")
        list(APPEND items "${need}") # another choice's archive and needs
      else()
        list(APPEND items "$<${TARVEX_LINK_STATIC}:${need}>")
      endif()
    endforeach()
    list(APPEND items "$<$<NOT:${TARVEX_LINK_STATIC}>:${TARVEX_SHARED_${name}}>")
  else()
    set(items ${TARVEX_SHARED_${name}})
  endif()
  set(${variable} ${items} PARENT_SCOPE)
endfunction()

tarvex_link_choice(TARVEX_LINK_Z z)
tarvex_link_choice(TARVEX_LINK_PNG png16 ${TARVEX_LINK_Z} m)
tarvex_link_choice(TARVEX_LINK_BROTLICOMMON brotlicommon)
tarvex_link_choice(TARVEX_LINK_BROTLIDEC brotlidec ${TARVEX_LINK_BROTLICOMMON})
tarvex_link_choice(TARVEX_LINK_FREETYPE freetype ${TARVEX_LINK_PNG} ${TARVEX_LINK_Z} ${TARVEX_LINK_BROTLIDEC} m)
find_library(TARVEX_SHARED_expat NAMES expat REQUIRED)
tarvex_link_choice(TARVEX_LINK_FONTCONFIG fontconfig ${TARVEX_LINK_FREETYPE} ${TARVEX_SHARED_expat} m)
tarvex_link_choice(TARVEX_LINK_JPEG jpeg)
find_library(TARVEX_SHARED_vorbis NAMES vorbis REQUIRED)
find_library(TARVEX_SHARED_ogg NAMES ogg REQUIRED)
tarvex_link_choice(TARVEX_LINK_VORBISFILE vorbisfile ${TARVEX_SHARED_vorbis} ${TARVEX_SHARED_ogg})
tarvex_link_choice(TARVEX_LINK_SQLITE sqlite3 m dl Threads::Threads)
tarvex_link_choice(TARVEX_LINK_UUID uuid)
# Debian ships neither TinyXML, libb64 nor faad2 with pkg-config files.
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
tarvex_link_choice(TARVEX_LINK_TINYXML tinyxml)
find_path(B64_INCLUDE_DIR b64/encode.h REQUIRED)
tarvex_link_choice(TARVEX_LINK_B64 b64)
find_path(FAAD_INCLUDE_DIR neaacdec.h REQUIRED)
tarvex_link_choice(TARVEX_LINK_FAAD faad m)

add_library(tarvex_external INTERFACE)
target_link_libraries(tarvex_external INTERFACE
  PkgConfig::TARVEX_PKGS ${TARVEX_LINK_FREETYPE} ${TARVEX_LINK_FONTCONFIG} ${TARVEX_LINK_Z} ${TARVEX_LINK_PNG}
  ${TARVEX_LINK_JPEG} ${TARVEX_LINK_VORBISFILE} ${TARVEX_LINK_SQLITE} ${TARVEX_LINK_UUID}
  ${TARVEX_LINK_TINYXML} ${TARVEX_LINK_B64} ${TARVEX_LINK_FAAD} Threads::Threads dl m)
target_include_directories(tarvex_external SYSTEM INTERFACE
  ${TARVEX_CHOSEN_INCLUDE_DIRS} ${TINYXML_INCLUDE_DIR} ${B64_INCLUDE_DIR} ${FAAD_INCLUDE_DIR}
  ${TARVEX_OPENED_INCLUDE_DIRS})
target_compile_options(tarvex_external INTERFACE ${TARVEX_CHOSEN_CFLAGS_OTHER})
# TinyXML on Debian is built with STL strings.
target_compile_definitions(tarvex_external INTERFACE TIXML_USE_STL)

# The few a library outside platform/ names itself.
pkg_check_modules(TARVEX_VORBIS REQUIRED ogg vorbis vorbisfile)
add_library(tarvex_vorbis INTERFACE) # Ogg Vorbis reading and comment headers (formats/)
target_link_libraries(tarvex_vorbis INTERFACE ${TARVEX_LINK_VORBISFILE} ${TARVEX_SHARED_vorbis} ${TARVEX_SHARED_ogg})
target_include_directories(tarvex_vorbis SYSTEM INTERFACE ${TARVEX_VORBIS_INCLUDE_DIRS})
add_library(tarvex_b64 INTERFACE) # base64 of the tag items (formats/)
target_link_libraries(tarvex_b64 INTERFACE ${TARVEX_LINK_B64})
target_include_directories(tarvex_b64 SYSTEM INTERFACE ${B64_INCLUDE_DIR})
pkg_check_modules(TARVEX_FFTW REQUIRED fftw3f)
tarvex_link_choice(TARVEX_LINK_FFTW fftw3f m)
add_library(tarvex_fftw INTERFACE) # single-precision FFT of the analysis (audio/dsp/)
target_link_libraries(tarvex_fftw INTERFACE ${TARVEX_LINK_FFTW})
target_include_directories(tarvex_fftw SYSTEM INTERFACE ${TARVEX_FFTW_INCLUDE_DIRS})
add_library(tarvex_tinyxml INTERFACE) # the layout document (gui/screens/), the MIDI mapping documents (control/),
# the played-track request documents (library/) and the service's answers (online/spins/)
target_link_libraries(tarvex_tinyxml INTERFACE ${TARVEX_LINK_TINYXML})
target_include_directories(tarvex_tinyxml SYSTEM INTERFACE ${TINYXML_INCLUDE_DIR})
target_compile_definitions(tarvex_tinyxml INTERFACE TIXML_USE_STL)
add_library(tarvex_zlib INTERFACE) # one-shot compression of the played-track request (online/spins/)
target_link_libraries(tarvex_zlib INTERFACE ${TARVEX_LINK_Z})
