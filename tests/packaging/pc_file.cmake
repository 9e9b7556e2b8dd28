# Writes the pkg-config file as the build makes it, for a prefix given on
# the command line: cmake -DSOURCE=... -DOUT=... -DPREFIX=... -DLIBDIR=...
# -DRELOCATABLE=ON|OFF -P pc_file.cmake
include(${SOURCE}/packaging/pcpaths.cmake)
tav_pc_paths(${RELOCATABLE} ${PREFIX} ${LIBDIR} include)
set(PROJECT_VERSION 0.30)
configure_file(${SOURCE}/lib/tavwire.pc.in ${OUT}/${LIBDIR}/pkgconfig/tavwire.pc @ONLY)
