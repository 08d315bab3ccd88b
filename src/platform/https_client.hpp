// What every HTTPS client of the program (the server probe, the updater) holds to: the https
// scheme alone, HTTP/1.1, TLS 1.2 or later, and certificates checked against root authorities
// built into the program, never the machine's trust store or anything added at run time.
#pragma once

#include <string_view>

namespace zano::platform {

// The built-in root certificates, one PEM bundle: the public roots the program was built with
// (test programs link a variant that also holds the tests' authority; cmake/ProbeRoots.cmake).
std::string_view built_in_roots();

// libcurl's process-wide set-up, done once whichever thread asks first; false when it failed.
bool https_client_ready();

// Sets the options above on a libcurl easy handle, an HTTPS proxy's connection included, and
// turns signals off (tasks run on threads of their own). False when libcurl refuses an option,
// which only a broken installation can cause.
bool secure_https_client(void* curl_handle);

}  // namespace zano::platform
