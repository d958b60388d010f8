# zk_warnings(target): the project's warning set; errors when ZK_WERROR is on (CI).
function(zk_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough $<$<BOOL:${ZK_WERROR}>:-Werror>)
endfunction()

# zk_sources(target dir): every .cpp of one folder (not recursive) joins target.
function(zk_sources target dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  target_sources(${target} PRIVATE ${srcs})
endfunction()

# zk_exports_marked_only(target): a DLL of target exports only what its code marks
# dllexport, also when it marks nothing (the linker would then export every symbol). Nothing
# on ELF systems, where hidden visibility does that.
function(zk_exports_marked_only target)
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
  endif()
endfunction()

# zk_plugin(target): a plug-in of zkhost's (a MODULE library linking libzkhost) named
# <target>.so (.dll), with hidden symbols but what it marks for export, every symbol resolved
# at link time, built into lib/ and installed beside the module in <libdir>/zkreport.
function(zk_plugin target)
  target_link_libraries(${target} PRIVATE zkhostlib)
  set_target_properties(${target} PROPERTIES
    PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  zk_exports_marked_only(${target})
  zk_warnings(${target})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zkreport)
endfunction()
