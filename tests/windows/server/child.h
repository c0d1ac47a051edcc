#pragma once
// This test executable doubles as the stand-in child: started with
// kChildFlag as its first argument it runs one of the small programs of
// child.cpp instead of the tests, then ends.
#include <string>

namespace wintest {

inline constexpr const char* kChildFlag = "--velmora-child";

// The full path of this executable, as UTF-8.
std::string SelfPath();

}  // namespace wintest
