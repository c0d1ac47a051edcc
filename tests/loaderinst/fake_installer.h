#pragma once
// A small stand-in for a loader installer jar. It behaves the way the real
// ones do when started as `java -jar <installer> --installClient [dir]`:
// it refuses to work without launcher_profiles.json in the game directory,
// prints progress lines, and writes one version folder
// versions/<name>/<name>.json (plus a library file) into the game directory.
// What it does comes from install.properties inside the jar, so one class
// compiled once serves every test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "support/javac.h"
#include "support/sandbox.h"
#include "support/zip.h"

namespace loaderinst {

namespace fs = std::filesystem;

inline const char* kInstallerSource = R"JAVA(
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.Properties;

public class Installer {
  static String resource(String name) throws IOException {
    try (InputStream in = Installer.class.getResourceAsStream("/" + name)) {
      if (in == null) return null;
      return new String(in.readAllBytes(), StandardCharsets.UTF_8);
    }
  }
  public static void main(String[] args) throws Exception {
    int at = -1;
    for (int i = 0; i < args.length; i++) if (args[i].equals("--installClient")) at = i;
    if (at < 0) { System.err.println("usage: --installClient [dir]"); System.exit(2); }
    Path dir = at + 1 < args.length ? Paths.get(args[at + 1]) : Paths.get(".");
    Properties p = new Properties();
    p.load(new StringReader(resource("install.properties")));
    if (!Files.exists(dir.resolve("launcher_profiles.json"))) {
      System.out.println("There is no minecraft launcher profile in " + dir.toAbsolutePath());
      System.exit(1);
    }
    // A helper of its own, as installers that fork a processor do: its id
    // is written where the test reads it.
    String helperPid = p.getProperty("helperPid", "");
    if (!helperPid.isEmpty()) {
      Process h = new ProcessBuilder("sleep", "600").start();
      Files.write(Paths.get(helperPid), Long.toString(h.pid()).getBytes(StandardCharsets.UTF_8));
    }
    long hang = Long.parseLong(p.getProperty("hang", "0"));
    if (hang > 0) { System.out.println("downloading libraries..."); Thread.sleep(hang); }
    int noise = Integer.parseInt(p.getProperty("noise", "0"));
    for (int i = 0; i < noise; i++) System.out.println("installer line " + i);
    System.err.println("progress on stderr");
    int exit = Integer.parseInt(p.getProperty("exit", "0"));
    if (exit != 0) { System.out.println("failing on purpose"); System.exit(exit); }
    String name = p.getProperty("version");
    Path vdir = dir.resolve("versions").resolve(name);
    Files.createDirectories(vdir);
    Files.write(vdir.resolve(name + ".json"), resource("version.json").getBytes(StandardCharsets.UTF_8));
    String lib = p.getProperty("library", "");
    if (!lib.isEmpty()) {
      Path l = dir.resolve("libraries").resolve(lib);
      Files.createDirectories(l.getParent());
      Files.write(l, "library bytes".getBytes(StandardCharsets.UTF_8));
    }
    // A slow installer: still running some time after its folder is written.
    Thread.sleep(Long.parseLong(p.getProperty("linger", "0")));
    System.out.println("Successfully installed client into launcher.");
  }
}
)JAVA";

// The compiled class, built once per test process with javac.
inline std::string InstallerClass() {
  static std::once_flag once;
  static std::string bytes;
  static testsupport::TempDir* dir = nullptr;
  std::call_once(once, [] {
    dir = new testsupport::TempDir();  // kept for the life of the process
    if (testsupport::CompileJava(dir->path(), {{"Installer.java", kInstallerSource}}))
      bytes = testsupport::ReadAll(dir->path() / "classes/Installer.class");
  });
  return bytes;
}

struct InstallerSpec {
  std::string version;      // the folder name the installer writes
  std::string versionJSON;  // its description
  int exitCode = 0;
  int noiseLines = 0;
  std::string library;      // a library path under libraries/ it writes, or ""
  int lingerMs = 0;         // how long it keeps running after writing its folder
  int hangMs = 0;           // how long it waits before doing anything
  std::string helperPid;    // where the id of a helper process it starts goes, or ""
};

// The jar's bytes: the class, a manifest, the properties, the description and
// incompressible padding so the jar is larger than any error page.
inline std::string InstallerJar(const InstallerSpec& spec) {
  std::string cls = InstallerClass();
  if (cls.empty()) {
    ADD_FAILURE() << "javac could not build the fake installer";
    return "";
  }
  std::string props = "version=" + spec.version + "\nexit=" + std::to_string(spec.exitCode) +
                      "\nnoise=" + std::to_string(spec.noiseLines) + "\nlibrary=" + spec.library +
                      "\nlinger=" + std::to_string(spec.lingerMs) + "\nhang=" + std::to_string(spec.hangMs) +
                      "\nhelperPid=" + spec.helperPid + "\n";
  std::string pad(16000, '\0');
  std::mt19937 rng(42);
  for (auto& c : pad) c = static_cast<char>(rng());
  std::map<std::string, std::string> entries = {
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Installer\r\n\r\n"},
      {"Installer.class", cls},
      {"install.properties", props},
      {"version.json", spec.versionJSON},
      {"data/padding.bin", pad},
  };
  std::string jar = testsupport::ZipBytes({entries.begin(), entries.end()});
  if (jar.empty()) ADD_FAILURE() << "could not write the installer jar";
  return jar;
}

// A loader description the way a Forge-style installer writes it.
inline std::string ForgeStyleJSON(const std::string& id, const std::string& parent, const std::string& library) {
  return R"({"id":")" + id + R"(","inheritsFrom":")" + parent +
         R"(","type":"release","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
         R"("arguments":{"game":["--launchTarget","forgeclient"],"jvm":["-DignoreList=x"]},)"
         R"("libraries":[{"name":")" + library + R"("}]})";
}

}  // namespace loaderinst
