# The libraries of the Windows build: static archives from the prefix that
# scripts/deps-windows fills (libcurl with Schannel, libzip, libpng, PCRE2,
# libarchive, cpp-httplib's header, fmt and nlohmann-json headers), zlib from
# Debian's mingw package, and the system's own import libraries. The targets
# carry the names the Linux build's find modules give, so the packages list
# the same dependencies on both systems.
if(NOT VELMORA_WINDEPS OR NOT EXISTS ${VELMORA_WINDEPS}/include/httplib.h)
  message(FATAL_ERROR "VELMORA_WINDEPS does not name a prefix built by scripts/deps-windows")
endif()
set(W ${VELMORA_WINDEPS})
set(MINGW_ROOT /usr/${VELMORA_MINGW})

# Everything static: the C and C++ runtimes and winpthread inside the .exe.
add_link_options(-static -static-libgcc -static-libstdc++)
# UTF-16 entry points of the system headers, a lean windows.h, no min/max
# macros (they break the standard headers), and Windows 10 as the target.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0A00 WINVER=0x0A00 __USE_MINGW_ANSI_STDIO=1)

function(velmora_static_lib name)
  cmake_parse_arguments(L "" "" "FILES;INCLUDE;DEFS;LINK" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(files)
  foreach(f ${L_FILES})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "missing ${f}: run scripts/deps-windows")
    endif()
    list(APPEND files ${f})
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_LINK_LIBRARIES "${files};${L_LINK}"
    INTERFACE_INCLUDE_DIRECTORIES "${L_INCLUDE}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFS}")
endfunction()

velmora_static_lib(ZLIB::ZLIB FILES ${MINGW_ROOT}/lib/libz.a)
velmora_static_lib(fmt::fmt INCLUDE ${W}/include DEFS FMT_HEADER_ONLY)
velmora_static_lib(nlohmann_json::nlohmann_json INCLUDE ${W}/include)
velmora_static_lib(PNG::PNG FILES ${W}/lib/libpng16.a INCLUDE ${W}/include LINK ZLIB::ZLIB)
velmora_static_lib(PkgConfig::CURL FILES ${W}/lib/libcurl.a INCLUDE ${W}/include DEFS CURL_STATICLIB
                   LINK ZLIB::ZLIB ws2_32 crypt32 bcrypt secur32 iphlpapi advapi32 normaliz)
velmora_static_lib(PkgConfig::LIBZIP FILES ${W}/lib/libzip.a INCLUDE ${W}/include LINK ZLIB::ZLIB bcrypt advapi32)
velmora_static_lib(PkgConfig::PCRE2 FILES ${W}/lib/libpcre2-8.a INCLUDE ${W}/include DEFS PCRE2_STATIC)
velmora_static_lib(PkgConfig::LIBARCHIVE FILES ${W}/lib/libarchive_static.a INCLUDE ${W}/include DEFS LIBARCHIVE_STATIC
                   LINK ZLIB::ZLIB bcrypt advapi32)
velmora_static_lib(PkgConfig::HTTPLIB INCLUDE ${W}/include LINK ws2_32 crypt32)
# The system's digests, random bytes and per-user data protection.
velmora_static_lib(velmora_crypto LINK bcrypt crypt32 advapi32)
# GDI's font enumeration.
velmora_static_lib(PkgConfig::FONTCONFIG LINK gdi32)
unset(W)
