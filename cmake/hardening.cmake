# Hardened code for every target. On Linux, Debian's hardening flags: fortified
# C library calls, stack protection, stack clash protection, format checks,
# position-independent executables and read-only relocations bound at start.
# On Windows (MinGW-w64), stack protection and fortified calls (both from
# libssp), an image that may load at any base and data that is not executable.
# TARVO_HARDENING=OFF leaves them out, e.g. beside a sanitizer that dislikes them.
option(TARVO_HARDENING "Build with hardening flags" ON)
if(NOT TARVO_HARDENING)
  return()
endif()

# Fortified calls need optimisation: not in Debug builds.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)

if(WIN32)
  # The driver links libssp (stack checks, fortified calls) only when it sees
  # the flag at link time too. A base that may move needs the .reloc section,
  # which --dynamicbase keeps.
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat)
else()
  add_compile_options(-fstack-clash-protection)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
