/*
 * Forwards to util::Digest with the algorithm fixed per function, so callers need neither the util
 * header nor its DigestKind.
 */
#include "support/digest.h"

#include "util/digest.h"

namespace testsupport {

std::string Sha1(const std::string& data) { return util::Digest(util::DigestKind::SHA1, data); }
std::string Sha256(const std::string& data) { return util::Digest(util::DigestKind::SHA256, data); }
std::string Sha512(const std::string& data) { return util::Digest(util::DigestKind::SHA512, data); }

}  // namespace testsupport
