# Cross-compiling for Windows x86-64 with the mingw-w64 POSIX-threads compilers of Debian.
# The libraries come from cmake/mingw/build-deps.sh, one prefix each under
# ${XDG_CACHE_HOME:-$HOME/.cache}/zkreport/mingw (the prefixes are read from deps.txt beside
# this file, as the script does); programs run under Wine through wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZK_MINGW_HOST}-windres)

# The same cache folder as build-deps.sh: an empty XDG_CACHE_HOME counts as unset.
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ZK_MINGW_CACHE "$ENV{XDG_CACHE_HOME}/zkreport/mingw")
else()
  set(ZK_MINGW_CACHE "$ENV{HOME}/.cache/zkreport/mingw")
endif()

set(ZK_MINGW_PREFIXES "")
set(_zk_missing "")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/deps.txt" _zk_lines REGEX "^[^#]")
foreach(_zk_line IN LISTS _zk_lines)
  string(REGEX MATCHALL "[^ \t]+" _zk_fields "${_zk_line}")
  list(LENGTH _zk_fields _zk_n)
  if(_zk_n EQUAL 0)
    continue()
  elseif(NOT _zk_n EQUAL 4)
    message(FATAL_ERROR "cmake/mingw/deps.txt: bad line '${_zk_line}'")
  endif()
  list(GET _zk_fields 0 _zk_name)
  list(GET _zk_fields 2 _zk_version)
  list(GET _zk_fields 3 _zk_rev)
  string(REGEX REPLACE "^[^:]*:" "" _zk_version "${_zk_version}")  # no epoch in paths
  set(_zk_prefix "${ZK_MINGW_CACHE}/${_zk_name}-${_zk_version}-r${_zk_rev}")
  list(APPEND ZK_MINGW_PREFIXES "${_zk_prefix}")
  if(NOT EXISTS "${_zk_prefix}/.zk-built")
    list(APPEND _zk_missing "${_zk_name}")
  endif()
endforeach()
# build-deps.sh itself uses this file while the prefixes are being made.
if(_zk_missing AND "$ENV{ZK_MINGW_BUILDING_DEPS}" STREQUAL "")
  list(JOIN _zk_missing ", " _zk_missing)
  message(FATAL_ERROR "The Windows libraries ${_zk_missing} are not built in ${ZK_MINGW_CACHE}: "
                      "run cmake/mingw/build-deps.sh first.")
endif()
# nlohmann-json and CLI11: Debian's headers and package files, linked there by the script.
list(APPEND ZK_MINGW_PREFIXES "${ZK_MINGW_CACHE}/headers")

# Libraries, headers and packages only from the prefixes and the mingw-w64 runtime; programs
# (code generators, pkg-config) from this machine.
set(CMAKE_FIND_ROOT_PATH ${ZK_MINGW_PREFIXES} /usr/${ZK_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefixes' .pc files and none of this machine's.
set(_zk_pc_dirs "")
foreach(_zk_prefix IN LISTS ZK_MINGW_PREFIXES)
  list(APPEND _zk_pc_dirs "${_zk_prefix}/lib/pkgconfig")
endforeach()
string(REPLACE ";" ":" _zk_pc_dirs "${_zk_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_zk_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")

unset(_zk_line)
unset(_zk_lines)
unset(_zk_fields)
unset(_zk_n)
unset(_zk_name)
unset(_zk_version)
unset(_zk_rev)
unset(_zk_prefix)
unset(_zk_missing)
unset(_zk_pc_dirs)
