# libssh, linked statically: the streamlocal extension (streamlocal.cpp) needs two of its internal functions,
# which only the static archive exports. Fail here, clearly, when a libssh without them is installed.
find_library(QUARN_LIBSSH_STATIC NAMES libssh.a REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
pkg_check_modules(QUARN_GSSAPI REQUIRED IMPORTED_TARGET krb5-gssapi)

add_library(quarn_libssh_static STATIC IMPORTED GLOBAL)
set_target_properties(quarn_libssh_static PROPERTIES IMPORTED_LOCATION ${QUARN_LIBSSH_STATIC})
target_link_libraries(quarn_libssh_static INTERFACE OpenSSL::Crypto ZLIB::ZLIB PkgConfig::QUARN_GSSAPI Threads::Threads)
target_compile_definitions(quarn_libssh_static INTERFACE LIBSSH_STATIC=1)
# The extension reads incoming channel opens by wrapping libssh's handler; every program linking it needs this.
target_link_options(quarn_libssh_static INTERFACE "LINKER:--wrap=ssh_packet_channel_open")

if(NOT DEFINED QUARN_LIBSSH_INTERNALS_OK)
  include(CheckCSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES ${QUARN_LIBSSH_STATIC} OpenSSL::Crypto ZLIB::ZLIB PkgConfig::QUARN_GSSAPI
      Threads::Threads)
  set(CMAKE_REQUIRED_LINK_OPTIONS "LINKER:--wrap=ssh_packet_channel_open")
  set(CMAKE_REQUIRED_QUIET ON)
  check_c_source_compiles([=[
    #include <stdint.h>
    struct ssh_session_struct;
    struct ssh_buffer_struct;
    int ssh_global_request(struct ssh_session_struct *s, const char *r, struct ssh_buffer_struct *b, int reply);
    int __real_ssh_packet_channel_open(struct ssh_session_struct *s, uint8_t t, struct ssh_buffer_struct *p, void *u);
    int __wrap_ssh_packet_channel_open(struct ssh_session_struct *s, uint8_t t, struct ssh_buffer_struct *p, void *u) {
      return __real_ssh_packet_channel_open(s, t, p, u);
    }
    int main(void) {
      return ssh_global_request((void *)0, "x", (void *)0, 0) + __wrap_ssh_packet_channel_open((void *)0, 0, (void *)0, (void *)0);
    }
  ]=] QUARN_LIBSSH_INTERNALS_OK)
  unset(CMAKE_REQUIRED_LIBRARIES)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
endif()
if(NOT QUARN_LIBSSH_INTERNALS_OK)
  message(FATAL_ERROR
    "${QUARN_LIBSSH_STATIC} does not provide the internal functions ssh_global_request and "
    "ssh_packet_channel_open that remote Unix-socket forwarding (platform/ssh/streamlocal.cpp) relies on. "
    "Install Debian's libssh-dev 0.10.x, or port streamlocal.cpp to this libssh.")
endif()
