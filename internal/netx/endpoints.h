#pragma once
// Every outside base address of the launcher, in one table. Packages build
// their request addresses from these constants; the rewrite below then
// applies the VELMORA_ENDPOINTS map (a JSON file of URL prefix -> replacement)
// to every outgoing address, longest matching prefix first.
#include <string>
#include <string_view>
#include <vector>

namespace netx {

// A service without a public address keeps a placeholder under the reserved
// top-level domain .invalid until a release names one; IsSet tells the two
// apart, so that such a feature says it has no address instead of failing
// slowly.
namespace ep {
// Official game metadata, data, libraries and asset objects.
inline constexpr std::string_view PistonMeta = "https://piston-meta.mojang.com";
inline constexpr std::string_view LauncherMeta = "https://launchermeta.mojang.com";
inline constexpr std::string_view PistonData = "https://piston-data.mojang.com";
inline constexpr std::string_view LauncherData = "https://launcher.mojang.com";
inline constexpr std::string_view Libraries = "https://libraries.minecraft.net";
inline constexpr std::string_view Resources = "https://resources.download.minecraft.net";
// Game-file mirrors. The MC Mirror node has no published address: unset
// until this constant names one.
inline constexpr std::string_view BMCLAPI = "https://bmclapi2.bangbang93.com";
inline constexpr std::string_view MCMirror = "https://mcmirror.invalid";
// Mod loaders.
inline constexpr std::string_view FabricMeta = "https://meta.fabricmc.net";
inline constexpr std::string_view FabricMaven = "https://maven.fabricmc.net";
inline constexpr std::string_view QuiltMeta = "https://meta.quiltmc.org";
inline constexpr std::string_view QuiltMaven = "https://maven.quiltmc.org/repository/release";
inline constexpr std::string_view ForgeFiles = "https://files.minecraftforge.net";
inline constexpr std::string_view ForgeMaven = "https://maven.minecraftforge.net";
inline constexpr std::string_view NeoForgeMaven = "https://maven.neoforged.net";
// Modrinth and its mirror.
inline constexpr std::string_view ModrinthAPI = "https://api.modrinth.com";
inline constexpr std::string_view ModrinthCDN = "https://cdn.modrinth.com";
inline constexpr std::string_view MCIMMirror = "https://mod.mcimirror.top";
// Java runtimes.
inline constexpr std::string_view TunaAdoptium = "https://mirrors.tuna.tsinghua.edu.cn/Adoptium";
inline constexpr std::string_view AdoptiumAPI = "https://api.adoptium.net";
inline constexpr std::string_view ZuluCDN = "https://cdn.azul.com/zulu/bin";
inline constexpr std::string_view MicrosoftJDK = "https://aka.ms/download-jdk";
// Microsoft sign-in, Xbox Live and the Minecraft services.
inline constexpr std::string_view MicrosoftLogin = "https://login.microsoftonline.com";
inline constexpr std::string_view XboxUserAuth = "https://user.auth.xboxlive.com";
inline constexpr std::string_view XboxXSTS = "https://xsts.auth.xboxlive.com";
inline constexpr std::string_view MinecraftServices = "https://api.minecraftservices.com";
inline constexpr std::string_view SessionServer = "https://sessionserver.mojang.com";
inline constexpr std::string_view Textures = "https://textures.minecraft.net";
inline constexpr std::string_view AuthlibInjector = "https://authlib-injector.yushi.moe";
// The public server-status service, which also answers the player-info
// lookup (player name to skin address).
inline constexpr std::string_view StatusService = "https://uapis.cn";
inline constexpr std::string_view PlayerInfo = "https://uapis.cn";
// Dedicated-server cores: the builds APIs and the server-core mirror (its
// API and the download site shown on its source card).
inline constexpr std::string_view PaperAPI = "https://fill.papermc.io";  // the v3 builds API
inline constexpr std::string_view PurpurAPI = "https://api.purpurmc.org";
inline constexpr std::string_view ServerCoreMirror = "https://api.mslmc.cn";
inline constexpr std::string_view ServerCoreSite = "https://www.mslmc.cn";
// News, fortune and the launcher's own update. The update manifest, its
// static mirror and the file share have no public address yet.
inline constexpr std::string_view MinecraftNet = "https://www.minecraft.net";
inline constexpr std::string_view LauncherContent = "https://launchercontent.mojang.com";
inline constexpr std::string_view FortuneService = "https://60s.viki.moe";
inline constexpr std::string_view UpdateManifest = "https://update.velmora.invalid";
inline constexpr std::string_view UpdateMirror = "https://mirror.velmora.invalid";
inline constexpr std::string_view FileShare = "https://share.velmora.invalid";
}  // namespace ep

struct Endpoint {
  std::string_view key;
  std::string_view base;
};
// The table above as a list (key, base address).
const std::vector<Endpoint>& Endpoints();

// The address to send for url: the VELMORA_ENDPOINTS replacement of its
// longest matching prefix, else url unchanged.
std::string Rewrite(std::string_view url);
// Reads VELMORA_ENDPOINTS again (it is read once, at the first rewrite).
void ReloadEndpoints();

// Whether a base address names a real service: not empty and, once
// rewritten, not a placeholder under .invalid.
bool IsSet(std::string_view base);

}  // namespace netx
