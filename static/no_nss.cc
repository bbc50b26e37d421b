// Linked into the fully static build only (METRICSTEST_STATIC).
//
// c-ares refers to the C library's service-name look-ups: ares_getaddrinfo
// calls getservbyname for a service given by name (getservbyname_r where
// c-ares is built with CMake, as the armel build's is), and ares_getnameinfo
// calls getservbyport_r. In a static program the C library answers those
// through its name-service switch, which reads /etc/nsswitch.conf and may load
// libnss_*.so modules of the device's C library at run time: exactly what a
// file meant to run on any device must not need.
//
// The program never asks for a service by name (its one look-up passes no
// service) and never calls ares_getnameinfo, so these definitions, which the
// linker takes instead of the C library's, only keep the name-service switch
// out of the file. Should a caller ever ask, the answer is "no such service".
#include <netdb.h>

#include <cerrno>

extern "C" {

struct servent* getservbyname(const char*, const char*) {
  errno = ENOENT;
  return nullptr;
}

int getservbyname_r(const char*, const char*, struct servent*, char*, size_t,
                    struct servent** result) {
  *result = nullptr;
  return ENOENT;
}

int getservbyport_r(int, const char*, struct servent*, char*, size_t,
                    struct servent** result) {
  *result = nullptr;
  return ENOENT;
}

}  // extern "C"
