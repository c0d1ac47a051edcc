#pragma once
// What the game's files depend on the running system for: the arch names of
// library rules, the native jars and libraries, the class-path separator.
// HostOSName (mc.h) lives beside these, one definition per system.
#include <string>
#include <string_view>
#include <vector>

namespace mc::detail {

// The arch names a rule may use for this machine, as the JVM's own os.arch
// and the kernel spell them.
const std::vector<std::string>& hostArchNames();

// The classifier of the native jar whose libraries are unpacked into the
// natives folder ("natives-linux", "natives-windows").
std::string_view hostNativeClassifier();

// Whether a library named with this native classifier (the text after the
// name's ":natives-" colon) is one this machine fetches.
bool hostNativeJar(std::string_view classifier);

// Whether the fetched native jars of the newer descriptions (a classifier in
// the name, no natives map) also go on the class path, from which the game's
// LWJGL loads the libraries of its own arch.
bool nativeJarsOnClasspath();

// The file name ending of a native library (".so", ".dll").
std::string_view nativeLibSuffix();

// Between class-path entries (':', ';').
char classpathSeparator();

}  // namespace mc::detail
