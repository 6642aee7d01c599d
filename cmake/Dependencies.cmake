# Third-party libraries, as targets with one name on both targets:
#   dorrit::lua  dorrit::jsoncpp  dorrit::spdlog  dorrit::asio  dorrit::cli11
#   dorrit::mosquitto (when found)
#   GTest::gtest GTest::gtest_main GTest::gmock
# Native: Debian's packages. win32: Lua 5.3 and JsonCpp compiled from
# Debian's source packages (third_party/src, set up by scripts/install-deps),
# GoogleTest from /usr/src/googletest, header-only spdlog/fmt/asio/CLI11
# from Debian's headers through a folder of links (never all of /usr/include).

find_package(Threads REQUIRED)

if(WIN32)
  if(NOT EXISTS ${DORRIT_TP_SRC}/lua/src/lua.h OR NOT EXISTS ${DORRIT_TP_SRC}/jsoncpp/include/json/json.h)
    message(FATAL_ERROR "Lua/JsonCpp sources missing under ${DORRIT_TP_SRC}: run scripts/install-deps")
  endif()

  file(GLOB _lua_c ${DORRIT_TP_SRC}/lua/src/*.c)
  list(FILTER _lua_c EXCLUDE REGEX "/(lua|luac)\\.c$")
  add_library(dorrit_lua STATIC ${_lua_c})
  target_include_directories(dorrit_lua SYSTEM PUBLIC ${DORRIT_TP_SRC}/lua/src)
  target_compile_definitions(dorrit_lua PRIVATE LUA_COMPAT_5_2)
  target_compile_options(dorrit_lua PRIVATE -w)
  add_library(dorrit::lua ALIAS dorrit_lua)

  file(GLOB _json_cpp ${DORRIT_TP_SRC}/jsoncpp/src/lib_json/*.cpp)
  add_library(dorrit_jsoncpp STATIC ${_json_cpp})
  target_include_directories(dorrit_jsoncpp SYSTEM PUBLIC ${DORRIT_TP_SRC}/jsoncpp/include)
  target_compile_options(dorrit_jsoncpp PRIVATE -w)
  add_library(dorrit::jsoncpp ALIAS dorrit_jsoncpp)

  set(_hdr ${CMAKE_BINARY_DIR}/sysheaders)
  file(MAKE_DIRECTORY ${_hdr})
  foreach(_h spdlog fmt asio asio.hpp CLI)
    if(EXISTS /usr/include/${_h} AND NOT EXISTS ${_hdr}/${_h})
      file(CREATE_LINK /usr/include/${_h} ${_hdr}/${_h} SYMBOLIC)
    endif()
  endforeach()
  add_library(dorrit_spdlog INTERFACE)
  target_include_directories(dorrit_spdlog SYSTEM INTERFACE ${_hdr})
  target_compile_definitions(dorrit_spdlog INTERFACE FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
  add_library(dorrit::spdlog ALIAS dorrit_spdlog)
  add_library(dorrit_asio INTERFACE)
  target_include_directories(dorrit_asio SYSTEM INTERFACE ${_hdr})
  target_compile_definitions(dorrit_asio INTERFACE ASIO_STANDALONE _WIN32_WINNT=0x0601)
  target_link_libraries(dorrit_asio INTERFACE ws2_32 mswsock)
  add_library(dorrit::asio ALIAS dorrit_asio)
  add_library(dorrit_cli11 INTERFACE)
  target_include_directories(dorrit_cli11 SYSTEM INTERFACE ${_hdr})
  add_library(dorrit::cli11 ALIAS dorrit_cli11)

  # dorrit-bridge's TLS and MQTT, from Debian's source packages. OpenSSL is
  # built by its own build system once per build folder (static libraries
  # only, without the protocols, ciphers and parts a TLS client leaves
  # unused), and only the libraries and headers are installed inside the
  # build folder (its 32-bit assembly assumes ELF relocations the MinGW
  # assembler cannot make: C only); libmosquitto is compiled here, static, with TLS and
  # threads (winpthreads of the posix toolchain).
  if(EXISTS ${DORRIT_TP_SRC}/openssl/Configure AND EXISTS ${DORRIT_TP_SRC}/mosquitto/lib/mosquitto.c)
    include(ExternalProject)
    include(ProcessorCount)
    ProcessorCount(_jobs)
    if(_jobs GREATER 6 OR _jobs EQUAL 0)
      set(_jobs 6)
    endif()
    set(_ossl ${CMAKE_BINARY_DIR}/third_party/openssl)
    ExternalProject_Add(dorrit_openssl_build
      SOURCE_DIR ${DORRIT_TP_SRC}/openssl
      BINARY_DIR ${CMAKE_BINARY_DIR}/third_party/openssl-build
      INSTALL_DIR ${_ossl}
      CONFIGURE_COMMAND perl ${DORRIT_TP_SRC}/openssl/Configure mingw
        --cross-compile-prefix=i686-w64-mingw32- --prefix=<INSTALL_DIR> --libdir=lib
        -D_WIN32_WINNT=0x0601
        no-asm no-shared no-tests no-module no-legacy no-engine no-dso no-dynamic-engine no-comp
        no-srp no-gost no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-md4 no-whirlpool no-seed
        no-camellia no-aria no-sm2 no-sm3 no-sm4 no-bf no-cast no-cms no-ts no-srtp
        no-ssl3 no-dtls no-sctp no-weak-ssl-ciphers no-ssl-trace no-unit-test no-fuzz-afl
        no-fuzz-libfuzzer no-external-tests no-autoload-config
      BUILD_COMMAND make -j${_jobs} build_libs
      INSTALL_COMMAND make install_dev
      BUILD_BYPRODUCTS ${_ossl}/lib/libssl.a ${_ossl}/lib/libcrypto.a
      LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
    file(MAKE_DIRECTORY ${_ossl}/include)
    add_library(dorrit_crypto STATIC IMPORTED)
    set_target_properties(dorrit_crypto PROPERTIES IMPORTED_LOCATION ${_ossl}/lib/libcrypto.a
      INTERFACE_INCLUDE_DIRECTORIES ${_ossl}/include
      INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")
    add_dependencies(dorrit_crypto dorrit_openssl_build)
    add_library(dorrit_ssl STATIC IMPORTED)
    set_target_properties(dorrit_ssl PROPERTIES IMPORTED_LOCATION ${_ossl}/lib/libssl.a
      INTERFACE_INCLUDE_DIRECTORIES ${_ossl}/include
      INTERFACE_LINK_LIBRARIES dorrit_crypto)
    add_dependencies(dorrit_ssl dorrit_openssl_build)

    set(_mq ${DORRIT_TP_SRC}/mosquitto)
    file(GLOB _mq_c ${_mq}/lib/*.c)
    add_library(dorrit_mosquitto STATIC ${_mq_c})
    target_include_directories(dorrit_mosquitto SYSTEM PUBLIC ${_mq}/include)
    target_include_directories(dorrit_mosquitto PRIVATE ${_mq} ${_mq}/lib ${_mq}/deps)
    target_compile_definitions(dorrit_mosquitto PUBLIC LIBMOSQUITTO_STATIC
      PRIVATE CMAKE VERSION="2.0.11" WITH_TLS WITH_TLS_PSK WITH_EC WITH_THREADING WITH_SOCKS)
    # Its Windows calls take narrow texts.
    target_compile_options(dorrit_mosquitto PRIVATE -w -UUNICODE -U_UNICODE)
    target_link_libraries(dorrit_mosquitto PUBLIC dorrit_ssl dorrit_crypto ws2_32 Threads::Threads)
    add_dependencies(dorrit_mosquitto dorrit_openssl_build)
    add_library(dorrit::mosquitto ALIAS dorrit_mosquitto)
  endif()

  if(DORRIT_TESTS)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(_t gtest gtest_main gmock gmock_main)
      target_compile_options(${_t} PRIVATE -w)
      if(NOT TARGET GTest::${_t})
        add_library(GTest::${_t} ALIAS ${_t})
      endif()
    endforeach()
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA53 REQUIRED IMPORTED_TARGET lua5.3)
  add_library(dorrit_lua INTERFACE)
  target_link_libraries(dorrit_lua INTERFACE PkgConfig::LUA53)
  add_library(dorrit::lua ALIAS dorrit_lua)

  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  add_library(dorrit_jsoncpp INTERFACE)
  target_link_libraries(dorrit_jsoncpp INTERFACE PkgConfig::JSONCPP)
  add_library(dorrit::jsoncpp ALIAS dorrit_jsoncpp)

  find_package(spdlog REQUIRED)
  add_library(dorrit_spdlog INTERFACE)
  target_link_libraries(dorrit_spdlog INTERFACE spdlog::spdlog)
  add_library(dorrit::spdlog ALIAS dorrit_spdlog)

  add_library(dorrit_asio INTERFACE)
  target_compile_definitions(dorrit_asio INTERFACE ASIO_STANDALONE)
  target_link_libraries(dorrit_asio INTERFACE Threads::Threads)
  if(DORRIT_SANITIZE MATCHES "thread")
    # Asio's memory fences are invisible to ThreadSanitizer (and warned
    # about); its locks give the ordering TSan checks.
    target_compile_definitions(dorrit_asio INTERFACE ASIO_DISABLE_FENCED_BLOCK)
  endif()
  add_library(dorrit::asio ALIAS dorrit_asio)
  add_library(dorrit_cli11 INTERFACE)
  add_library(dorrit::cli11 ALIAS dorrit_cli11)

  pkg_check_modules(XRANDR IMPORTED_TARGET xrandr x11)

  # libmosquitto for dorrit-bridge (which is left out without it).
  pkg_check_modules(MOSQUITTO IMPORTED_TARGET libmosquitto)
  if(MOSQUITTO_FOUND)
    add_library(dorrit_mosquitto INTERFACE)
    target_link_libraries(dorrit_mosquitto INTERFACE PkgConfig::MOSQUITTO)
    add_library(dorrit::mosquitto ALIAS dorrit_mosquitto)
  endif()

  if(DORRIT_TESTS)
    find_package(GTest REQUIRED)
    if(NOT TARGET GTest::gmock)
      find_library(_gmock gmock REQUIRED)
      add_library(GTest::gmock UNKNOWN IMPORTED)
      set_target_properties(GTest::gmock PROPERTIES IMPORTED_LOCATION ${_gmock})
    endif()
  endif()
endif()
