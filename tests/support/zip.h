#pragma once
// Zip archives built for a test: mods, packs, installers and game jars.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes an archive holding the entries (names stored as given, as UTF-8, in
// the order given; a repeated name fails), creating the parent folders.
// False when libzip refuses.
bool WriteZip(const std::filesystem::path& path, const ZipEntries& entries);

// The bytes of such an archive; "" when libzip refuses.
std::string ZipBytes(const ZipEntries& entries);

}  // namespace testsupport
