# Included by the top-level CMakeLists.txt for a Windows target, after every other install
# rule: an installed tree runs as it stands, so the DLLs that its programs and plug-ins need
# are installed beside them (Windows has no rpath). Each DLL found in ZK_RUNTIME_DLL_DIRS --
# the mingw-w64 runtime (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) and the bin/ of each
# library prefix of deps.txt -- that an installed binary imports, directly or through another
# such DLL, is copied into bin/ when a binary of bin/ needs it (the program loads it at start),
# otherwise into the folder of the plug-in that needs it (a plug-in's own folder is where
# Windows looks for what it imports). DLLs of the system are not copied.
set(ZK_RUNTIME_DLL_DIRS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _zk_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_zk_file}" AND EXISTS "${_zk_file}")
    get_filename_component(_zk_dir "${_zk_file}" DIRECTORY)
    list(APPEND ZK_RUNTIME_DLL_DIRS "${_zk_dir}")
  else()
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
endforeach()
foreach(_zk_prefix IN LISTS ZK_MINGW_PREFIXES)
  if(IS_DIRECTORY "${_zk_prefix}/bin")
    list(APPEND ZK_RUNTIME_DLL_DIRS "${_zk_prefix}/bin")
  endif()
endforeach()
list(REMOVE_DUPLICATES ZK_RUNTIME_DLL_DIRS)

install(CODE "
  set(ZK_OBJDUMP \"${CMAKE_OBJDUMP}\")
  set(ZK_RUNTIME_DLL_DIRS \"${ZK_RUNTIME_DLL_DIRS}\")
  set(ZK_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZK_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CopyRuntimeDlls.cmake)
unset(_zk_file)
unset(_zk_dir)
unset(_zk_prefix)
