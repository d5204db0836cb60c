# The libraries the archiver methods are decoded with, as imported targets, all linked statically:
#   TavDeps::bz2    bzip2                      TavDeps::lzma  LZMA and XZ (liblzma)
#   TavDeps::zstd   Zstandard                  TavDeps::ppmd  PPMd variants H (Ppmd7) and I rev. 1 (Ppmd8)
#   TavDeps::crypto PBKDF2, HMAC and AES: OpenSSL's libcrypto on Linux, the system's CNG (bcrypt) on Windows
# On Linux bzip2, liblzma, zstd and libcrypto are the .a files of Debian's -dev packages; the
# Windows libraries and PPMd are built by scripts/build-codec-deps (run by scripts/setup) under
# TAV_DEPS_DIR, one folder per target with include/, lib/ and a stamp naming the sources' versions.
option(TAV_CODEC_DEPS "Build the methods of today's archivers (bzip2, LZMA/XZ, Zstandard, PPMd, AES) with their libraries" ON)
if(NOT TAV_CODEC_DEPS)
  return()
endif()

set(TAV_DEPS_DIR /opt/tav-deps CACHE PATH "Where scripts/setup builds the decoding libraries")
set(tav_deps_hint "run scripts/setup (as root) to install Debian's -dev packages and build the \
libraries under ${TAV_DEPS_DIR}, or configure with -DTAV_CODEC_DEPS=OFF")
if(WIN32)
  set(tav_deps_prefix ${TAV_DEPS_DIR}/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The 32-bit build (g++ -m32) needs Debian's i386 -dev packages beside the native ones
  # (scripts/setup installs them).
  set(tav_deps_prefix ${TAV_DEPS_DIR}/linux-i386)
  string(PREPEND tav_deps_hint "install libbz2-dev:i386 liblzma-dev:i386 libzstd-dev:i386 \
libssl-dev:i386 and ")
  set(tav_deps_multiarch i386-linux-gnu)
else()
  set(tav_deps_prefix ${TAV_DEPS_DIR}/linux)
  set(tav_deps_multiarch x86_64-linux-gnu)
endif()

function(tav_deps_require file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "TAV_CODEC_DEPS: ${file} is missing: ${tav_deps_hint}")
  endif()
endfunction()

# tav_import_static(target library include_dir header [LINK libraries...]): an imported static
# library and its include folder, after checking that the library and include_dir/header exist.
function(tav_import_static target library include_dir header)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "LINK")
  tav_deps_require(${library})
  tav_deps_require(${include_dir}/${header})
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${library}
                                             INTERFACE_LINK_LIBRARIES "${arg_LINK}")
  # Debian's headers sit in the compiler's own include path; naming it again would reorder it.
  if(NOT include_dir STREQUAL "/usr/include")
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
  endif()
endfunction()

if(WIN32)
  foreach(library bz2 lzma zstd)
    set(tav_deps_${library} ${tav_deps_prefix}/lib/lib${library}.a)
  endforeach()
  set(tav_deps_include ${tav_deps_prefix}/include)
else()
  foreach(library bz2 lzma zstd crypto)
    set(tav_deps_${library} /usr/lib/${tav_deps_multiarch}/lib${library}.a)
  endforeach()
  set(tav_deps_include /usr/include)
endif()
tav_import_static(TavDeps::bz2 ${tav_deps_bz2} ${tav_deps_include} bzlib.h)
tav_import_static(TavDeps::lzma ${tav_deps_lzma} ${tav_deps_include} lzma.h)
tav_import_static(TavDeps::zstd ${tav_deps_zstd} ${tav_deps_include} zstd.h)
tav_import_static(TavDeps::ppmd ${tav_deps_prefix}/lib/libppmd.a ${tav_deps_prefix}/include ppmd/Ppmd8.h)
if(WIN32)
  # liblzma's header declares its functions as DLL imports unless told the library is static.
  set_target_properties(TavDeps::lzma PROPERTIES INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
  add_library(TavDeps::crypto INTERFACE IMPORTED)
  set_target_properties(TavDeps::crypto PROPERTIES INTERFACE_LINK_LIBRARIES bcrypt)
else()
  find_package(Threads REQUIRED)
  tav_import_static(TavDeps::crypto ${tav_deps_crypto} ${tav_deps_include} openssl/evp.h
                    LINK Threads::Threads ${CMAKE_DL_LIBS})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # OpenSSL keeps its configuration header in the multiarch folder, which g++ -m32 does not
    # search.
    set(tav_deps_i386_include /usr/include/${tav_deps_multiarch})
    tav_deps_require(${tav_deps_i386_include}/openssl/configuration.h)
    set_target_properties(TavDeps::crypto PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${tav_deps_i386_include})
  endif()
endif()

if(EXISTS ${tav_deps_prefix}/stamp)
  file(STRINGS ${tav_deps_prefix}/stamp tav_deps_versions REGEX "^source ")
  list(TRANSFORM tav_deps_versions REPLACE "^source " "")
  list(JOIN tav_deps_versions ", " tav_deps_versions)
  message(STATUS "Codec libraries built in ${tav_deps_prefix} from ${tav_deps_versions}")
endif()
