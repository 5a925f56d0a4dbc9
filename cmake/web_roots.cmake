# Writes the connector's built-in table of web PKI root certificates as a C++
# source file: every PEM certificate of the "*.crt" files of FOLDER (Debian's
# ca-certificates ships the Mozilla root set as one file per root), nothing
# else. The machine's own trust store is not read: it also holds whatever CAs
# were added locally. Run in script mode:
#   cmake -DFOLDER=<folder> -DOUTPUT=<file.cpp> -P web_roots.cmake
file(GLOB files "${FOLDER}/*.crt")
list(SORT files)
set(certs "")
foreach(file IN LISTS files)
  file(READ "${file}" text)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" found "${text}")
  list(APPEND certs ${found})
endforeach()
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${FOLDER}")
endif()
set(body "")
foreach(cert IN LISTS certs)
  string(APPEND body "    R\"pem(${cert}\n)pem\"\n")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Generated at build time from ${FOLDER}; do not edit.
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
