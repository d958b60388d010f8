# bench/floor: a report run's statements replayed on the engine's C API alone (see floor.cpp).
add_executable(zkfloor floor.cpp)
set_target_properties(zkfloor PROPERTIES OUTPUT_NAME floor)
target_link_libraries(zkfloor PRIVATE PkgConfig::ZK_SQLITE3 nlohmann_json::nlohmann_json)
if(ZK_WITH_POSTGRES)
  target_link_libraries(zkfloor PRIVATE PkgConfig::ZK_LIBPQ)
  target_compile_definitions(zkfloor PRIVATE ZK_FLOOR_HAS_LIBPQ)
endif()
zk_warnings(zkfloor)
