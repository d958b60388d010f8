# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) after the install rules filled the package's tree: the
# files of the Debian package that live outside its prefix /usr.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(COPY ${CPACK_ZK_PACKAGING_DIR}/zkhost-serve.service DESTINATION ${root}/lib/systemd/system
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${CPACK_ZK_PACKAGING_DIR}/serve.conf DESTINATION ${root}/etc/zkreport
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
