# SPDX-License-Identifier: Apache-2.0
# Debian's hardening flags, as dpkg-buildflags gives them with every feature
# on: stack protector, _FORTIFY_SOURCE, format-string checks, full RELRO and
# BIND_NOW; and what later Debian and Ubuntu add where Debian 12's
# dpkg-buildflags does not: stack clash protection, and control-flow
# protection on x86. Only those: optimisation, debugging information and the
# file prefix map stay with the build type and Reproducible.cmake.
# _FORTIFY_SOURCE needs optimisation, so a Debug build goes without.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (Debian package dpkg-dev): building without hardening")
  return()
endif()

function(quorvel_hardening_flags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS}
            --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

quorvel_hardening_flags(CPPFLAGS hardening_cppflags)
quorvel_hardening_flags(CXXFLAGS hardening_cxxflags)
quorvel_hardening_flags(LDFLAGS hardening_ldflags)
include(CheckCXXCompilerFlag)
set(later_debian_flags -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  list(APPEND later_debian_flags -fcf-protection)
endif()
foreach(flag IN LISTS later_debian_flags)
  string(MAKE_C_IDENTIFIER "quorvel_has${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported} AND NOT flag IN_LIST hardening_cxxflags)
    list(APPEND hardening_cxxflags ${flag})
  endif()
endforeach()
set(optimised $<NOT:$<CONFIG:Debug>>)
foreach(flag IN LISTS hardening_cppflags hardening_cxxflags)
  add_compile_options($<${optimised}:${flag}>)
endforeach()
foreach(flag IN LISTS hardening_ldflags)
  add_link_options($<${optimised}:${flag}>)
endforeach()
message(STATUS "Hardening (dpkg-buildflags): ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}")
