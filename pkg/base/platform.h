// The operating-system and processor-architecture names of the build target,
// fixed at compile time from the compiler's target macros.
#ifndef LUMOR_PKG_BASE_PLATFORM_H_
#define LUMOR_PKG_BASE_PLATFORM_H_

namespace lumor::base {

#if defined(__linux__)
inline constexpr const char kOSName[] = "linux";
#else
#error "unsupported target operating system"
#endif

#if defined(__aarch64__)
inline constexpr const char kArchName[] = "arm64";
#elif defined(__arm__)
inline constexpr const char kArchName[] = "arm";
#elif defined(__x86_64__)
inline constexpr const char kArchName[] = "amd64";
#elif defined(__i386__)
inline constexpr const char kArchName[] = "386";
#else
#error "unsupported target architecture"
#endif

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_PLATFORM_H_
