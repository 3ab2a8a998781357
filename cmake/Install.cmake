# What `cmake --install` places, and the Debian package CPack makes of it
# (scripts/package). The installed layout keeps the program's data folder
# beside the executable, where the program looks for it:
#   <prefix>/lib/veskgis/VESKGIS          the program
#   <prefix>/lib/veskgis/data ->          ../../share/veskgis/data
#   <prefix>/share/veskgis/data/          styles, labels, boundaries, the
#                                         program's JSON files; gdal and proj
#                                         link (relatively) to Debian's
#                                         support files
#   <prefix>/bin/veskgis ->               ../lib/veskgis/VESKGIS
#   <prefix>/share/applications/veskgis.desktop   the menu entry and the
#                                         quorvale:// link handler
#   <prefix>/share/icons/hicolor/<size>/apps/veskgis.png (and scalable/.svg)
#   <prefix>/share/doc/veskgis/copyright, changelog.gz
#   <prefix>/share/man/man1/veskgis.1.gz   made from --help
# Only the program and its data are installed: no test, benchmark or
# build tool has an install rule.

set(VESK_INSTALL_PROGRAM_DIR lib/veskgis)
set(VESK_INSTALL_DATA_DIR share/veskgis/data)
set(VESK_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(VESK_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/resources/desktop)

# The icon's PNG sizes, rendered from its SVG at build time.
add_executable(vesk_make_icons ${VESK_DESKTOP_DIR}/make_icons.cpp)
target_link_libraries(vesk_make_icons PRIVATE Qt6::Gui Qt6::Svg)
set(vesk_icon_dir ${PROJECT_BINARY_DIR}/icons/hicolor)
set(vesk_icon_files)
foreach(size IN LISTS VESK_ICON_SIZES)
  list(APPEND vesk_icon_files ${vesk_icon_dir}/${size}x${size}/apps/veskgis.png)
endforeach()
add_custom_command(OUTPUT ${vesk_icon_files}
  COMMAND vesk_make_icons ${VESK_DESKTOP_DIR}/veskgis.svg ${vesk_icon_dir} ${VESK_ICON_SIZES}
  DEPENDS vesk_make_icons ${VESK_DESKTOP_DIR}/veskgis.svg
  COMMENT "Rendering the desktop icon"
  VERBATIM)
add_custom_target(vesk_desktop_icons ALL DEPENDS ${vesk_icon_files})

# Everything the installed program reads is built with it, so building the
# program target is enough before an install or a package.
add_dependencies(VESKGIS vesk_desktop_icons)
foreach(data_target vesk_vector_styles vesk_boundaries vesk_labels_data vesk_world_data)
  if(TARGET ${data_target})
    add_dependencies(VESKGIS ${data_target})
  endif()
endforeach()

# What Debian asks of every package beside the program: the copyright file
# (every shipped data source with its licence), the changelog compressed
# as dpkg expects it, and a manual page made from the program's --help.
set(vesk_package_dir ${PROJECT_BINARY_DIR}/package)
add_custom_command(OUTPUT ${vesk_package_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vesk_package_dir}
  COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/debian/changelog' > '${vesk_package_dir}/changelog.gz'"
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  VERBATIM)
add_custom_command(OUTPUT ${vesk_package_dir}/veskgis.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vesk_package_dir}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:VESKGIS> -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${vesk_package_dir}/veskgis.1.gz -P ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
  DEPENDS VESKGIS ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
  COMMENT "Writing the manual page from --help"
  VERBATIM)
add_custom_target(vesk_package_files ALL DEPENDS ${vesk_package_dir}/changelog.gz ${vesk_package_dir}/veskgis.1.gz)

install(TARGETS VESKGIS RUNTIME DESTINATION ${VESK_INSTALL_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${vesk_package_dir}/changelog.gz DESTINATION share/doc/veskgis)
install(FILES ${vesk_package_dir}/veskgis.1.gz DESTINATION share/man/man1)
install(DIRECTORY ${VESK_DATA_DIR}/ DESTINATION ${VESK_INSTALL_DATA_DIR})
foreach(size IN LISTS VESK_ICON_SIZES)
  install(FILES ${vesk_icon_dir}/${size}x${size}/apps/veskgis.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${VESK_DESKTOP_DIR}/veskgis.svg DESTINATION share/icons/hicolor/scalable/apps)

# The links and the menu entry are made at install time, so they follow the
# prefix given to `cmake --install --prefix` (and DESTDIR).
string(CONFIGURE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin")
  message(STATUS "Installing: ${root}/bin/veskgis")
  file(CREATE_LINK ../lib/veskgis/VESKGIS "${root}/bin/veskgis" SYMBOLIC)
  message(STATUS "Installing: ${root}/lib/veskgis/data")
  file(REMOVE_RECURSE "${root}/lib/veskgis/data")
  file(CREATE_LINK ../../share/veskgis/data "${root}/lib/veskgis/data" SYMBOLIC)
  # Installed under /usr (the Debian package), the data folder's links to
  # Debian's GDAL and PROJ files are relative, within /usr; elsewhere they
  # keep pointing at /usr/share.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    foreach(support gdal proj)
      file(REMOVE "${root}/share/veskgis/data/${support}")
      file(CREATE_LINK ../../${support} "${root}/share/veskgis/data/${support}" SYMBOLIC)
    endforeach()
  endif()
  set(VESK_DESKTOP_EXEC "${CMAKE_INSTALL_PREFIX}/bin/veskgis")
  configure_file("@VESK_DESKTOP_DIR@/veskgis.desktop.in" "${root}/share/applications/veskgis.desktop" @ONLY)
  message(STATUS "Installing: ${root}/share/applications/veskgis.desktop")
]] vesk_install_links @ONLY)
install(CODE "${vesk_install_links}")

# The Debian package: veskgis_<version>_amd64.deb. Its dependencies are the
# packages of the shared libraries the program links (dpkg-shlibdeps reads
# them off the binary), plus what it loads or runs without linking it: Qt's
# platform, image-format and positioning plugins, GStreamer's plugins for
# video, Mesa's OpenGL drivers, GDAL's and PROJ's support files (the data
# folder links to them), and the desktop's link opener.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskgis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR QUORVALE)
set(CPACK_PACKAGE_CONTACT "QUORVALE <support@quorvale.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Map workstation for teams in the field")
# The summary is the Description field's first line; these are the lines
# under it (a summary repeated here is one lintian refuses).
# CPack indents each line by one space itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A streaming 3D globe, a GIS workbench with geoprocessing, search and rescue
planning, team tracking over TAK and mesh radios, drone control with video,
offline map areas and JavaScript plugins.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gdal-data, proj-data, qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, libqt6positioning6-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libgl1-mesa-dri, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "geoclue-2.0")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VESK_DESKTOP_DIR}/postinst ${VESK_DESKTOP_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# `cpack` runs the install rules only; scripts/package builds the program
# target first instead of the whole tree with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
