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
