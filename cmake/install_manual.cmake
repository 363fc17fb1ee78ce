# Installs a manual page for the prefix it is installed to, whatever prefix
# the build was configured for: its @...@ paths are filled in here, at
# install time, and the page is written compressed, as Debian policy asks.
# Set before including: PAGE (the page with its paths still to fill in),
# NAME (its file name), DATADIR, DOCDIR, MANDIR (as GNUInstallDirs gives
# them) and PROJECT_VERSION.
foreach(dir DATADIR DOCDIR MANDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(CMAKE_INSTALL_FULL_${dir} "${${dir}}")
  else()
    set(CMAKE_INSTALL_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
# The page is filled in beside where it goes, so installs into other
# prefixes at once never share a file.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_FULL_MANDIR}/man1")
set(filled "${folder}/${NAME}")
set(target "${filled}.gz")
message(STATUS "Installing: ${target}")
file(MAKE_DIRECTORY "${folder}")
configure_file("${PAGE}" "${filled}" @ONLY)
execute_process(COMMAND gzip -9 -n -c "${filled}" OUTPUT_FILE "${target}" RESULT_VARIABLE status)
file(REMOVE "${filled}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write ${target}")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
