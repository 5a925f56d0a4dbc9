# Writes the connector's built-in table of web PKI root certificates as a C++
# source file: every PEM certificate of Debian's ca-certificates bundle (the
# Mozilla root set), nothing else. Run in script mode:
#   cmake -DBUNDLE=<ca-certificates.crt> -DOUTPUT=<file.cpp> -P web_roots.cmake
file(READ "${BUNDLE}" bundle)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${bundle}")
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${BUNDLE}")
endif()
set(body "")
foreach(cert IN LISTS certs)
  string(APPEND body "    R\"pem(${cert}\n)pem\"\n")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Generated at build time from ${BUNDLE}; do not edit.
#include <string_view>

namespace auth::detail {

// ${count} root certificates, PEM, one after another.
extern const std::string_view web_roots_pem;
const std::string_view web_roots_pem =
${body};

}  // namespace auth::detail
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
