# What `cmake --build BUILD --target package` makes (CPack), from the install rules:
#   Linux: zkreport_VERSION_ARCH.deb, installed under /usr, with the report service
#          zkhost-serve.service, its settings /etc/zkreport/serve.conf and the manual pages;
#          its dependencies are read from the shared libraries the binaries link
#          (dpkg-shlibdeps), the fonts of the PDF named besides.
#   Windows: zkreport-VERSION-win64.zip, a folder that runs from wherever it is unzipped.
set(zk_packaging ${PROJECT_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME zkreport)
set(CPACK_PACKAGE_VENDOR "zkreport developers")
set(CPACK_PACKAGE_CONTACT "zkreport maintainers <maintainers@users.noreply.c-seed-14ce8afd.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check list of trade bills and installments, in print and in a browser")
set(CPACK_PACKAGE_DESCRIPTION
  "zkhost prints the check list of the trade bills (duplicatas) of a fiscal\n"
  "module and of their installments: what each installment was worth, what\n"
  "was paid and discounted up to the end of the period, what is still open,\n"
  "and its situation, in three models. It reads a SQLite file or a PostgreSQL\n"
  "database, writes text, PDF, HTML, a workbook, CSV or a trace, and serves\n"
  "the report in a browser (the service zkhost-serve).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/out/;/\\\\.git/;node_modules")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zkreport-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(FILES ${zk_packaging}/windows/LEIAME.txt ${zk_packaging}/windows/README.txt
          DESTINATION .)
  # The folder ships the libraries the program was linked with, built from Debian's sources:
  # their licences as Debian states them (the copyright file of each source's package on the
  # building machine), one file each. ZK_WINDOWS_LICENCES: NAME=DEBIAN-PACKAGE pairs; a plug-in
  # that ships more adds its own.
  set(zk_licences sqlite=libsqlite3-dev icu=libicu-dev libpq=libpq-dev zlib=zlib1g-dev
      cpp-httplib=libcpp-httplib-dev nlohmann-json=nlohmann-json3-dev cli11=libcli11-dev
      libsodium=libsodium-dev
      gcc-runtime=g++-mingw-w64-x86-64-posix mingw-w64-runtime=mingw-w64-x86-64-dev
      ${ZK_WINDOWS_LICENCES})
  foreach(pair IN LISTS zk_licences)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 debian)
    set(file /usr/share/doc/${debian}/copyright)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} not found: the Windows folder needs the licence of ${name} (apt-get install ${debian})")
    endif()
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DOCDIR}/licences RENAME ${name}.txt)
  endforeach()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The PDF draws its text in DejaVu Sans; the service's user is made with adduser.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, adduser")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${zk_packaging}/debian/postinst ${zk_packaging}/debian/prerm ${zk_packaging}/debian/postrm
    ${zk_packaging}/debian/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The private libraries (libzkhost and the plug-ins) are found by the binaries' run paths.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}/usr/lib/zkreport)

  # The unit and the settings live outside /usr: they are put into the package's tree after
  # the install rules ran there, so that `cmake --install` into a prefix never writes into /etc.
  set(CPACK_ZK_PACKAGING_DIR ${zk_packaging})
  set(CPACK_PRE_BUILD_SCRIPTS ${zk_packaging}/StageSystemFiles.cmake)
  configure_file(${zk_packaging}/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
  install(FILES ${zk_packaging}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The manual pages, from the program's own --help (help2man).
  find_program(ZK_HELP2MAN help2man)
  if(ZK_HELP2MAN)
    set(zk_man_stamp ${CMAKE_BINARY_DIR}/man/.made)
    add_custom_command(OUTPUT ${zk_man_stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/man
      COMMAND ${zk_packaging}/make-man.sh $<TARGET_FILE:zkhost> ${CMAKE_BINARY_DIR}/man
              ${zk_packaging}/zkhost.h2m
      COMMAND ${CMAKE_COMMAND} -E touch ${zk_man_stamp}
      DEPENDS zkhost zkfisorconferenciaduplic zkreport-data ${zk_packaging}/make-man.sh
              ${zk_packaging}/zkhost.h2m
      COMMENT "Writing the manual pages of zkhost" VERBATIM)
    add_custom_target(zkhost-man ALL DEPENDS ${zk_man_stamp} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            FILES_MATCHING PATTERN "*.1.gz")
  else()
    message(WARNING "help2man not found: the package will have no manual pages (apt-get install help2man)")
    add_custom_target(zkhost-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  endif()
endif()
include(CPack)
