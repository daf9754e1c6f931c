#pragma once
#include <openssl/x509.h>

#include <optional>
#include <string>

namespace integrity {

// The certificate subject's simple display name, chosen the way Windows chooses it for
// CERT_NAME_SIMPLE_DISPLAY_TYPE: the first common name, else organisational unit, else
// organisation, else e-mail address attribute, each looked for in the subject and then in the
// directory names of the subject alternative name; else the alternative name's first rfc822
// name; else the subject's first attribute; else "". nullopt when the chosen value is not text.
std::optional<std::string> SimpleDisplayName(const X509* certificate);

}  // namespace integrity
