// The interface file trees: the files compiled into the executable, or a
// folder on disk for working on the interface without rebuilding.

#include <cstdlib>
#include <unordered_map>

#include "api/api.h"
#include "util/embedded.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {

namespace {

// Gives read access to the interface's files by name, either from a table of compiled-in files or
// from a folder on disk. OpenWeb chooses: with VELMORA_UI_DIR set it returns a tree over that
// folder, otherwise the shared built-in one. The built-in tree looks a name up in a map filled
// once, while the folder tree reads the file anew on each Open, so edits show without a rebuild.
// Both return nullopt for a name they cannot serve. The content type comes from the table entry or
// from the name's extension; MediaTypeOf judges by leading bytes instead.
class EmbeddedFS : public WebFS {
 public:
  EmbeddedFS() {
    for (const auto& f : util::EmbeddedUI()) {
      // The map keeps the address of the table entry, so the table must outlive this object. When
      // a path repeats, emplace leaves the first entry in place.
      if (!f.path.empty()) files_.emplace(f.path, &f);
    }
  }
  std::optional<WebFile> Open(std::string_view name) const override {
    auto it = files_.find(name);
    if (it == files_.end()) return std::nullopt;
    WebFile w;
    w.data = it->second->data;
    w.type = std::string(it->second->type);
    return w;
  }

 private:
  std::unordered_map<std::string_view, const util::EmbeddedFile*> files_;
};

class DirFS : public WebFS {
 public:
  explicit DirFS(std::string root) : root_(std::move(root)) {}
  std::optional<WebFile> Open(std::string_view name) const override {
    auto p = util::JoinUnder(util::U8Path(root_), name);
    if (!p) return std::nullopt;
    util::sys::StatInfo st;
    // A folder or other non-regular file is answered like a missing one.
    if (util::sys::Stat(*p, &st) != 0 || !st.isRegular) return std::nullopt;
    auto data = util::ReadFile(*p);
    if (!data) return std::nullopt;
    // The bytes move into a shared string first, and hold travels with the WebFile so that what
    // data refers to lives as long as the result.
    auto hold = std::make_shared<const std::string>(std::move(*data));
    WebFile w;
    w.data = *hold;
    w.hold = hold;
    w.type = ContentTypeFor(name);
    return w;
  }

 private:
  std::string root_;
};

}  // namespace

std::string ContentTypeFor(std::string_view name) {
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  std::string ext;
  // A dot counts only after the last slash: "js/app.JS" (dot at 6, slash at 2) gives ".js", while
  // "a.b/readme" (dot at 1, slash at 3) has no extension and ends as application/octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    ext = util::ToLower(name.substr(dot));
  }
  static const std::unordered_map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".ico", "image/x-icon"},               {".woff2", "font/woff2"},
      {".woff", "font/woff"},                 {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},  {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string MediaTypeOf(std::string_view b, std::string_view otherwise) {
  // The length test comes first because substr throws when the offset lies past the end; input too
  // short for a signature simply does not match.
  auto at = [&](size_t off, std::string_view sig) { return b.size() >= off + sig.size() && b.substr(off, sig.size()) == sig; };
  if (at(0, "\x89PNG")) return "image/png";
  if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped.
  if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
  if (at(0, "BM")) return "image/bmp";
  // An icon, or a cursor.
  if (at(0, std::string_view("\0\0\1\0", 4)) || at(0, std::string_view("\0\0\2\0", 4))) return "image/x-icon";
  if (at(4, "ftyp")) return "video/mp4";
  if (at(0, "\x1A\x45\xDF\xA3")) return "video/webm";
  return std::string(otherwise);
}

std::shared_ptr<const WebFS> EmbeddedWeb() {
  // Built on the first call and shared by later ones; the language makes this initialisation
  // happen once even with several threads.
  static const auto fs = std::make_shared<const EmbeddedFS>();
  return fs;
}

std::shared_ptr<const WebFS> DirWeb(std::string folder) { return std::make_shared<const DirFS>(std::move(folder)); }

util::Result<std::shared_ptr<const WebFS>> OpenWeb() {
  const char* dir = std::getenv("VELMORA_UI_DIR");
  if (!dir || !*dir) return EmbeddedWeb();
  util::sys::StatInfo st;
  // A wrong path is reported here instead of silently falling back to the built-in files.
  if (util::sys::Stat(util::U8Path(dir), &st) != 0 || !st.isDir) {
    return util::Error(std::string("VELMORA_UI_DIR 不是目录: ") + dir);
  }
  return DirWeb(dir);
}

}  // namespace api
