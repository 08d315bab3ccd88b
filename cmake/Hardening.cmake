# The hardening Debian gives its own packages (dpkg-buildflags of Debian 12 with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all): checked string functions (_FORTIFY_SOURCE=2), the
# strong stack protector, format strings refused when they are not literals, a position-
# independent executable, and RELRO with immediate binding (the relocations resolved at start,
# then made read-only). The package and the release archive carry the program of whichever
# build makes them, the tests' own included, and the tests share the program's libraries, so
# every build gets them, less the one exception below.
#
# Written out rather than asked of dpkg-buildflags at configure time: its answer also carries
# "-g -O2", which belong to the build type, a -ffile-prefix-map of the folder it is called
# from, and flags for gcc alone, while the fuzz build uses clang. The list is the one it gives
# here (`DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh`).
#
# _FORTIFY_SOURCE needs the optimiser (glibc warns, so a -Werror build fails, without it) and
# clashes with the sanitizers' own interception of the same functions: it is left out of
# unoptimised builds and of the sanitizer and fuzz builds, which are no release.

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT ZANO_SANITIZE AND NOT ZANO_BUILD_FUZZ)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

# -fPIE for the programs and -pie on their link line (policy CMP0083, new under the minimum
# version the project asks for): Debian's gcc does so by default, another compiler need not.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_link_options(LINKER:-z,relro LINKER:-z,now)
