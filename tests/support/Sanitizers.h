#pragma once

// Whether this build runs under a sanitizer, for the tests whose limits or
// checks depend on it: the sanitizers slow everything several times over, and
// their allocators keep and map memory their own way.
#if defined(__SANITIZE_ADDRESS__)
 #define VELTRIX_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define VELTRIX_ADDRESS_SANITIZED 1
 #endif
#endif
#ifndef VELTRIX_ADDRESS_SANITIZED
 #define VELTRIX_ADDRESS_SANITIZED 0
#endif

#if VELTRIX_ADDRESS_SANITIZED || defined(__SANITIZE_THREAD__)
 #define VELTRIX_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define VELTRIX_SANITIZED 1
 #endif
#endif
#ifndef VELTRIX_SANITIZED
 #define VELTRIX_SANITIZED 0
#endif

namespace veltrix::test
{
inline constexpr bool underAddressSanitizer = VELTRIX_ADDRESS_SANITIZED != 0;
inline constexpr bool underSanitizer = VELTRIX_SANITIZED != 0;
} // namespace veltrix::test
