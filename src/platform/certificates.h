#pragma once
// Where TLS finds the certificates it trusts.

namespace kestrin::platform {

// Whether TLS trusts the system's own certificate store: Windows keeps its
// roots there; elsewhere the CA bundle is a file the TLS library finds itself.
#if defined(_WIN32)
inline constexpr bool USE_SYSTEM_CA_STORE = true;
#else
inline constexpr bool USE_SYSTEM_CA_STORE = false;
#endif

}  // namespace kestrin::platform
