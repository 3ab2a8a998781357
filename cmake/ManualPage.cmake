# Writes the manual page veskgis.1.gz from the program's own --help text:
#   cmake -DPROGRAM=... -DVERSION=... -DOUTPUT=... -P ManualPage.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${PROGRAM} --help
                OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "the program's --help gave nothing (${status})")
endif()
# The usage line names the program as installed, not the build's path.
string(REGEX REPLACE "Usage: [^ \n]+" "Usage: veskgis" help "${help}")
# Troff: backslashes doubled, a leading dot or quote kept from being a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TIMESTAMP year "%Y" UTC)
file(WRITE ${OUTPUT}.tmp ".TH VESKGIS 1 \"\" \"VESKGIS ${VERSION}\" \"User Commands\"
.SH NAME
veskgis \\- map workstation for teams in the field
.SH SYNOPSIS
.B veskgis
[\\fIoptions\\fR] [\\fIlink\\fR]
.SH DESCRIPTION
VESK Dididovevov combines a streaming 3D globe, a GIS workbench, search and
rescue planning, team tracking, drone control and offline maps in one window.
A later start while the program runs hands its link or file to the running
window.
.SH OPTIONS
.nf
${help}.fi
")
execute_process(COMMAND gzip -9n -c ${OUTPUT}.tmp OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE zipped)
file(REMOVE ${OUTPUT}.tmp)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
