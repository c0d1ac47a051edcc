#pragma once
// Lower-case hexadecimal checksums of bytes, as the services publish them.
#include <string>

namespace testsupport {

std::string Sha1(const std::string& data);
std::string Sha256(const std::string& data);
std::string Sha512(const std::string& data);

}  // namespace testsupport
