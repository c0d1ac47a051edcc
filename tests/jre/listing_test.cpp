// Reading the mirrors' directory listings.
#include <gtest/gtest.h>

#include "jre/jre_internal.h"

namespace {

using namespace jre::detail;

TEST(SortKeys, NumbersAsFiveDigitPieces) {
  EXPECT_EQ(VerKey("OpenJDK21U-jdk_x64_linux_hotspot_21.0.5_11.tar.gz"), "00021.00000.00005.00011");
  EXPECT_EQ(VerKey("OpenJDK8U-jdk_x64_linux_hotspot_8u432b06.tar.gz"), "00008");
  EXPECT_EQ(VerKey("no-version-here"), "no-version-here");
  EXPECT_EQ(ZuluKey("zulu21.38.21-ca-jdk21.0.5-linux_x64.tar.gz"), "00021.00000.00005");
  EXPECT_EQ(ZuluKey("zulu8.82.0.21-ca-jdk8.0.432-linux_x64.tar.gz"), "00008.00000.00432");
  EXPECT_LT(VerKey("OpenJDK21U-jdk_x64_linux_hotspot_21.0.4_7.tar.gz"),
            VerKey("OpenJDK21U-jdk_x64_linux_hotspot_21.0.10_7.tar.gz"));
}

TEST(ZuluNames, OnlyThisMajorsLinuxX64ArchivesNewestLast) {
  const char* body =
      "<a href=\"zulu21.38.21-ca-jdk21.0.5-linux_x64.tar.gz\">zulu21.38.21-ca-jdk21.0.5-linux_x64.tar.gz</a>\n"
      "<a href=\"zulu21.40.17-ca-jdk21.0.10-linux_x64.tar.gz\">x</a>\n"
      "<a href=\"zulu21.40.17-ca-jdk21.0.10-linux_x64.tar.gz.sha256\">x</a>\n"
      "<a href=\"zulu21.40.17-ca-jdk21.0.10-linux_musl_x64.tar.gz\">x</a>\n"
      "<a href=\"zulu21.40.17-ca-jdk21.0.10-linux_aarch64.tar.gz\">x</a>\n"
      "<a href=\"zulu21.40.17-ca-jdk21.0.10-win_x64.zip\">x</a>\n"
      "<a href=\"zulu17.54.21-ca-jdk17.0.13-linux_x64.tar.gz\">x</a>\n"
      "<a href=\"zulu2.1-ca-jdk210.0.1-linux_x64.tar.gz\">x</a>\n"
      "<a href=\"zulu21.38.21-ca-jre21.0.5-linux_x64.tar.gz\">x</a>\n";
  EXPECT_EQ(ZuluNames(body, 21), (std::vector<std::string>{"zulu21.38.21-ca-jdk21.0.5-linux_x64.tar.gz",
                                                           "zulu21.40.17-ca-jdk21.0.10-linux_x64.tar.gz"}));
  EXPECT_EQ(ZuluNames(body, 17), (std::vector<std::string>{"zulu17.54.21-ca-jdk17.0.13-linux_x64.tar.gz"}));
  EXPECT_TRUE(ZuluNames(body, 25).empty());
}

TEST(TunaNames, ArchivesOfTheMajorDeduplicated) {
  const char* body =
      "<a href=\"OpenJDK17U-jdk_x64_linux_hotspot_17.0.9_9.tar.gz\">OpenJDK17U-jdk_x64_linux_hotspot_17.0.9_9.tar.gz</a>"
      "<a href=\"OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz.sha256.txt\">s</a>"
      "<a href=\"OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz\">t</a>"
      "<a href=\"OpenJDK17U-jre_x64_linux_hotspot_17.0.14_7.tar.gz\">jre</a>";
  EXPECT_EQ(TunaNames(body, 17), (std::vector<std::string>{"OpenJDK17U-jdk_x64_linux_hotspot_17.0.9_9.tar.gz",
                                                           "OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz"}));
}

TEST(ParseSha256, FirstTokenOfAChecksumFile) {
  const std::string hex(64, 'A');
  EXPECT_EQ(ParseSha256(hex + "  OpenJDK21U.tar.gz\n").value_or(""), std::string(64, 'a'));
  EXPECT_EQ(ParseSha256(" " + hex + "\n").value_or(""), std::string(64, 'a'));
  EXPECT_FALSE(ParseSha256("<html>404</html>"));
  EXPECT_FALSE(ParseSha256(std::string(63, 'a')));
}

}  // namespace
