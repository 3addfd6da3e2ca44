# Installing as a desktop program, and the two Debian packages (CPack's DEB generator) made from
# one build by tools/package:
#   telvar                  the program, its desktop entry, icons, AppStream metadata, man page
#   telvar-virtual-reader   the virtual reader driver for pcscd, its reader entry, telvar-vcard
# Install components: `telvar` and `virtual_reader` are packaged; `reader_entry` (the entry
# written straight into pcsc-lite's reader.conf.d by `cmake --install`) is not: the package's
# maintainer scripts write it from the copy in share/telvar-virtual-reader. What only a package
# holds (that copy, the Debian copyright and changelog) is left out of a plain `cmake --install`.
#
# The version is project(VERSION); the date below is that release's.

if(NOT TELVAR_WIDGETS)
  return()  # no program to package
endif()

set(TELVAR_RELEASE_DATE 2007-04-24)
set(TELVAR_DEBIAN_REVISION 1)
set(TELVAR_APPSTREAM_ID example.telvar.sdk)
set(TELVAR_MAINTAINER "TELVAR SDK maintainers <support@telvar.example>")
set(TELVAR_SCREENSHOTS_URL https://telvar.example/screenshots)
# No licence has been granted for this software yet: all rights are reserved.
set(TELVAR_LICENSE LicenseRef-proprietary)
set(TELVAR_LICENSE_TEXT "All rights reserved.")

set(TELVAR_DEBIAN_VERSION ${PROJECT_VERSION}-${TELVAR_DEBIAN_REVISION})
set(TELVAR_PACKAGE_PREFIX /usr)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)

# What sim/ installs for pcscd: the driver's folder and the readers' settings folder.
get_directory_property(TELVAR_IFD_DIR DIRECTORY sim DEFINITION TELVAR_IFD_DIR)
get_directory_property(TELVAR_SETTINGS_DIR DIRECTORY sim DEFINITION TELVAR_SETTINGS_DIR)
get_directory_property(PCSC_SERIAL_CONF_DIR DIRECTORY sim DEFINITION PCSC_SERIAL_CONF_DIR)
if(NOT TELVAR_IFD_DIR OR NOT TELVAR_SETTINGS_DIR OR NOT PCSC_SERIAL_CONF_DIR)
  message(FATAL_ERROR "packaging.cmake: sim/ no longer names the driver's or the settings' folder")
endif()

string(SUBSTRING ${TELVAR_RELEASE_DATE} 0 4 release_year)
set(TELVAR_COPYRIGHT "${release_year} TELVAR Card Systems")
execute_process(COMMAND date -u -R -d "${TELVAR_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE TELVAR_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# --- The program's desktop files (component telvar)

install(FILES packaging/telvar.desktop DESTINATION share/applications COMPONENT telvar)
install(FILES ui/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME telvar.svg
  COMPONENT telvar)
configure_file(packaging/metainfo.xml.in ${packaging_out}/${TELVAR_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${packaging_out}/${TELVAR_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo
  COMPONENT telvar)

set(packaging_files)

# The 128 px icon, rendered from the SVG (librsvg2-bin); without the tool there is none.
find_program(TELVAR_RSVG_CONVERT rsvg-convert)
if(TELVAR_RSVG_CONVERT)
  add_custom_command(OUTPUT ${packaging_out}/telvar.png
    COMMAND ${TELVAR_RSVG_CONVERT} --width 128 --height 128 --output ${packaging_out}/telvar.png
            ${PROJECT_SOURCE_DIR}/ui/icon.svg
    DEPENDS ui/icon.svg VERBATIM)
  list(APPEND packaging_files ${packaging_out}/telvar.png)
  install(FILES ${packaging_out}/telvar.png DESTINATION share/icons/hicolor/128x128/apps
    COMPONENT telvar)
else()
  message(STATUS "rsvg-convert not found (librsvg2-bin): no 128 px icon is installed")
endif()

# Man pages and changelogs, compressed as Debian keeps them (gzip -9n: no name, no time).
function(telvar_gzipped source name)
  configure_file(${source} ${packaging_out}/${name} @ONLY)
  add_custom_command(OUTPUT ${packaging_out}/gz/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${packaging_out}/${name} ${packaging_out}/gz/${name}
    COMMAND gzip -9nf ${packaging_out}/gz/${name}
    DEPENDS ${packaging_out}/${name} VERBATIM)
  set(packaging_files ${packaging_files} ${packaging_out}/gz/${name}.gz PARENT_SCOPE)
endfunction()
telvar_gzipped(packaging/telvar.1.in telvar.1)
telvar_gzipped(packaging/telvar-vcard.1.in telvar-vcard.1)
telvar_gzipped(packaging/telvar-tool.1.in telvar-tool.1)
telvar_gzipped(packaging/changelog.in changelog.Debian)
install(FILES ${packaging_out}/gz/telvar.1.gz DESTINATION share/man/man1 COMPONENT telvar)
install(FILES ${packaging_out}/gz/telvar-tool.1.gz DESTINATION share/man/man1 COMPONENT telvar)
install(FILES ${packaging_out}/gz/telvar-vcard.1.gz DESTINATION share/man/man1
  COMPONENT virtual_reader)

configure_file(packaging/copyright.in ${packaging_out}/copyright @ONLY)
foreach(pair "telvar;telvar" "virtual_reader;telvar-virtual-reader")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${packaging_out}/copyright ${packaging_out}/gz/changelog.Debian.gz
    DESTINATION share/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# Everything the packages hold (tools/package builds this target).
add_custom_target(telvar_packaging_files ALL DEPENDS ${packaging_files})
add_custom_target(telvar_package_contents)
add_dependencies(telvar_package_contents telvar_packaging_files telvar telvar-tool telvar_ifd
  telvar-vcard)

# --- The virtual readers for the system's pcscd (component virtual_reader)

# The readers' entry as the package installs it; its maintainer scripts copy it into
# reader.conf.d unless one is there (an administrator's changes are kept), and set it aside
# when the package is removed (see packaging/postinst.in).
set(TELVAR_IFD_INSTALLED_PATH ${TELVAR_PACKAGE_PREFIX}/${TELVAR_IFD_DIR}/libtelvar_ifd.so)
set(TELVAR_ENTRY_TEMPLATE ${TELVAR_PACKAGE_PREFIX}/share/telvar-virtual-reader/telvar-virtual-reader)
set(TELVAR_ENTRY ${PCSC_SERIAL_CONF_DIR}/telvar-virtual-reader)
set(TELVAR_ENTRY_REMOVED ${TELVAR_SETTINGS_DIR}/telvar-virtual-reader.removed)
configure_file(sim/reader.conf.in ${packaging_out}/telvar-virtual-reader @ONLY)
install(FILES ${packaging_out}/telvar-virtual-reader DESTINATION share/telvar-virtual-reader
  COMPONENT virtual_reader EXCLUDE_FROM_ALL)
# A drop-in for pcscd's systemd service: a sandboxed pcscd may write the card images.
configure_file(packaging/pcscd-drop-in.conf.in ${packaging_out}/telvar-virtual-reader.conf @ONLY)
install(FILES ${packaging_out}/telvar-virtual-reader.conf
  DESTINATION lib/systemd/system/pcscd.service.d COMPONENT virtual_reader)
configure_file(packaging/postinst.in ${packaging_out}/scripts/postinst @ONLY)
configure_file(packaging/postrm.in ${packaging_out}/scripts/postrm @ONLY)

# --- CPack

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvar)
set(CPACK_PACKAGE_VENDOR "TELVAR Card Systems")
set(CPACK_PACKAGE_CONTACT ${TELVAR_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${TELVAR_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL telvar virtual_reader)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TELVAR_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TELVAR_PACKAGE_NAME telvar)
# The data field shows control bytes as Unicode's control pictures, which only these fonts
# draw (each control byte would otherwise be the same blank box).
set(CPACK_DEBIAN_TELVAR_PACKAGE_RECOMMENDS
  "pcscd, pcsc-tools, fonts-symbola | fonts-noto-core, fonts-liberation")
set(CPACK_DEBIAN_TELVAR_PACKAGE_SUGGESTS telvar-virtual-reader)
set(CPACK_DEBIAN_TELVAR_DESCRIPTION
  "card utility for the TELVAR memory card (PC/SC)
A desktop utility for smart-card developers who work with the TELVAR
memory card. With it you pick a PC/SC reader and connect to the card;
inspect the reader (vendor, type, version, clocks, data rates, ATR,
protocol parameters, driver version); read and write the bytes of the
card's five files; and administer the card's two PINs. A trace shows
every PC/SC call and can be saved as a script for scriptor.")

set(CPACK_DEBIAN_VIRTUAL_READER_PACKAGE_NAME telvar-virtual-reader)
set(CPACK_DEBIAN_VIRTUAL_READER_PACKAGE_SOURCE telvar)
set(CPACK_DEBIAN_VIRTUAL_READER_PACKAGE_DEPENDS pcscd)
set(CPACK_DEBIAN_VIRTUAL_READER_PACKAGE_CONTROL_EXTRA
  "${packaging_out}/scripts/postinst;${packaging_out}/scripts/postrm")
set(CPACK_DEBIAN_VIRTUAL_READER_DESCRIPTION
  "virtual PC/SC readers with a simulated TELVAR card
A reader driver for pcscd with two virtual readers, TELVAR Virtual
Reader T0 and T1, each holding a simulated TELVAR memory card whose
memory, PINs and counters are kept in /var/lib/telvar. Every
PC/SC program on the machine sees them. telvar-vcard takes the cards
out and puts them back, and makes the readers fail in chosen ways.")

# After CPack has installed and stripped the packages' files, the compiler's .comment goes too
# (packaging/strip-comments.cmake), as Debian's own tools strip it.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip-comments.cmake)

include(CPack)
