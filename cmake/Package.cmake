# The Debian package (`make package`, cpack -G DEB): the programs, the
# libraries with their modules, the C header and voq73.pc, the fonts, the
# manual pages and completions, and the desk's menu entry and icon. Its
# dependencies are read from the shared libraries (dpkg-shlibdeps) and the
# files the programs load by name (fonts, Qt's display plugins).

set(VOQ73_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${VOQ73_PACKAGING}/voq73-desk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VOQ73_PACKAGING}/voq73-desk.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# cpack packs what is built and builds nothing itself (`make package` builds
# first), so that the package test run by ctest does not start a build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voq73)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Mantenedores de voq73 <voq73@example.com>")
set(CPACK_PACKAGE_VENDOR "Mantenedores de voq73")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(VOQ73_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-liberation, fonts-dejavu-core, fonts-wine, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "impresión de cheques y comprobantes de egreso")
# The synopsis is the summary; CPack indents each line of the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "voq73 imprime los cheques de la semana con sus comprobantes de egreso para
las cuentas por pagar: por cada orden de pago seleccionada lee la orden, el
proveedor, el banco, las facturas y los asientos, la contabiliza si se pide
y diseña el cheque con su comprobante, para una impresora CUPS, un archivo o
el correo de cada proveedor. Trae el comando voq73, el escritorio de pagos
voq73-desk, la biblioteca libvoq73 con su cabecera C y su archivo de
pkg-config, y las páginas de manual.
.
voq73 prints the week's cheques with their payment vouchers for accounts
payable, on SQLite or PostgreSQL, to a CUPS printer, to files or by mail to
each supplier: the voq73 command, the voq73-desk payment desk, and the
libvoq73 library with its C header and pkg-config file.")
# The libraries lie in ldconfig's folders: the cache is remade once per
# dpkg run that installs or removes them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VOQ73_PACKAGING}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The changelog and the copyright Debian asks of every package; the date is
# the build's (SOURCE_DATE_EPOCH, when set, for a reproducible package).
string(TIMESTAMP VOQ73_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${VOQ73_PACKAGING}/changelog.Debian.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
               @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND sh -c "gzip -9nc \"$1\" > \"$1.gz\"" sh ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  VERBATIM)
add_custom_target(voq73_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz ${VOQ73_PACKAGING}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
