#pragma once
// The one HTTP client of the launcher (libcurl, pooled connections, the proxy
// setting, the launcher's user agent), the request functions built on it, and
// the file transfers: resumable single streams, parallel segments for large
// files, mirror fallback, and batches of many files at once.
//
// All transfers run on one event loop (curl multi) shared by the process, so
// many parallel files cost no thread each. Progress and completion callbacks
// run on that loop's thread: they must be quick and must not call the
// blocking functions of this header.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netx/endpoints.h"
#include "util/result.h"

namespace netx {

inline constexpr std::string_view kUserAgent = "VelMoraLauncher/1.0 (Minecraft Java Edition Launcher)";

// (done, total, message); a total below 1 means the size is not known.
using Progress = std::function<void(int64_t done, int64_t total, const std::string& message)>;

// ---- the shared client ----

// What a request takes from the shared client when it starts. Requests
// already under way keep the client they started with.
struct ClientInfo {
  std::string proxySetting;  // exactly as passed to SetProxy
  std::string proxy;         // the proxy in force; empty: the environment's proxy
};

// Replaces the shared client unless proxy equals the current string byte for
// byte. Empty: the environment's proxy (http_proxy, https_proxy, no_proxy...).
// A proxy URL (http, https, socks4, socks4a, socks5, socks5h with a host)
// carries every request; any other text leaves the environment's proxy.
void SetProxy(const std::string& proxy);
std::shared_ptr<const ClientInfo> Client();

// ---- requests ----

struct Header {
  std::string name;
  std::string value;
};

struct MimePart {
  std::string name;
  std::string data;
  std::string filename;     // set: a file part
  std::string contentType;  // optional
};

struct Request {
  std::string method = "GET";
  std::string url;  // rewritten through Rewrite before it is sent
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::vector<MimePart> multipart;      // a multipart/form-data body when not empty
  std::chrono::milliseconds timeout{0}; // from sending until the body is read; 0: none
  size_t bodyCap = size_t{64} << 20;    // bytes beyond the cap are dropped
  // A plain client: the environment's proxy only, never the proxy setting.
  bool plain = false;
  // No proxy at all, whatever the environment says: for the launcher's own
  // processes on the loopback address.
  bool direct = false;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final reply
  std::string body;
  std::string header(std::string_view name) const;  // first match, any case; "" when absent
};

// One exchange; any status is a reply. Transport failures are errors in
// libcurl's words. At most five redirects are followed, each rewritten like
// the first address, http and https only.
util::Result<Response> Do(const Request& req);

// One exchange whose reply body is handed over piece by piece instead of
// gathered (the speed probe reads a timed window of it). The handlers run on
// the transfer thread; either may return false to end the exchange early,
// which is no error. The final status, or the transport failure.
struct StreamHandlers {
  std::function<bool(int status, const std::vector<Header>& headers)> onHeaders;
  std::function<bool(const char* data, size_t n)> onData;
  // Above 0: the exchange ends this long after the final reply's headers,
  // whether or not more bytes come, which is no error either.
  std::chrono::milliseconds window{0};
};
util::Result<int> Stream(const Request& req, const StreamHandlers& handlers);

using Millis = std::chrono::milliseconds;

// GET, three attempts, only status 200; the body capped at 64 MiB. A host
// that sends nothing at all (no reply within the hung limit or the time
// limit) is not asked again: the error names it at once.
util::Result<std::string> Get(const std::string& url, Millis timeout);
// Get on each non-empty address in turn; the first non-empty body wins.
// While another address waits, one that stalls is given up at once and
// tried once more, patiently, after all the others.
util::Result<std::string> GetAny(const std::vector<std::string>& urls, Millis timeout);

// GetAny for callers that can judge a body: accept returns an error for a
// body that is no use (not the document asked for, a wrong checksum), and
// the walk goes on to the next address. what names the document for the
// calling thread's wait note ("版本清单"...).
struct GetOptions {
  Millis timeout{30000};
  std::function<util::Status(const std::string& url, const std::string& body)> accept;
  std::string what;
  // Another road follows this list (the caller has more addresses to try
  // after it): the last address too is given up at a stall.
  bool more = false;
  // Set: each failed address's error, in the order tried.
  std::vector<util::Error>* errors = nullptr;
  // A plain client: the environment's proxy only, never the proxy setting.
  bool plain = false;
};
struct Fetched {
  std::string body;
  std::string url;  // the address that gave it
};
util::Result<Fetched> GetFirst(const std::vector<std::string>& urls, const GetOptions& options);

// What the calling thread shows while a request of this package waits on a
// host for more than a moment: begin gets "<what>：等待 <host> 回应", end
// follows when the request is over. A task installs one for its thread, so
// a player never looks at an empty stage while a host keeps silent.
struct WaitNote {
  std::function<void(const std::string& text)> begin;
  std::function<void()> end;
};
class ScopedWaitNote {
 public:
  explicit ScopedWaitNote(WaitNote note);
  ~ScopedWaitNote();
  ScopedWaitNote(const ScopedWaitNote&) = delete;
  ScopedWaitNote& operator=(const ScopedWaitNote&) = delete;

 private:
  WaitNote cur_;
  const WaitNote* prev_;
};
// The task the calling thread works for, as far as a batch of downloads is
// concerned: while a blocking batch runs it offers the cancel (point(true),
// then point(false)), and once canceled() answers true it starts no further
// file and ends with kErrCanceled for the files it did not start.
struct TaskCancel {
  std::function<bool()> canceled;
  std::function<void(bool entering)> point;
};
class ScopedTaskCancel {
 public:
  explicit ScopedTaskCancel(TaskCancel c);
  ~ScopedTaskCancel();
  ScopedTaskCancel(const ScopedTaskCancel&) = delete;
  ScopedTaskCancel& operator=(const ScopedTaskCancel&) = delete;

 private:
  TaskCancel cur_;
  const TaskCancel* prev_;
};
// POST of a JSON text (already encoded; nullopt: no body), one attempt, 2xx.
util::Result<std::string> PostJSON(const std::string& url, Millis timeout, std::optional<std::string_view> json);

// The reply of the members that return the body also on a refused status.
struct Reply {
  int status = 0;
  std::string body;
  std::optional<util::Error> error;
  bool ok() const { return !error.has_value(); }
};
Reply PostJSONAuth(const std::string& url, Millis timeout, const std::string& token, std::optional<std::string_view> json);
using FormValues = std::vector<std::pair<std::string, std::vector<std::string>>>;
Reply PostForm(const std::string& url, Millis timeout, const FormValues& form);
util::Result<std::string> GetWithAuth(const std::string& url, Millis timeout, const std::string& token);

// ---- file transfers ----

inline constexpr std::string_view kErrUnsupported = "服务器不支持多线程分段下载";
inline constexpr std::string_view kErrCanceled = "下载已取消";
bool IsCanceled(const util::Error& e);

// Checksums the source publishes (lower- or upper-case hexadecimal). A file
// that does not match is a failed download: it is deleted and the next
// mirror is tried.
struct Expect {
  std::string sha1;
  std::string sha256;
  std::string sha512;
  bool empty() const { return sha1.empty() && sha256.empty() && sha512.empty(); }
  // What can be checked of a file without a published checksum, before it
  // is put in place. size: the size the caller knows (0: none); it also
  // names a cut file when a checksum fails.
  int64_t size = 0;
  enum class Form { Any, Zip, Skin };  // Zip: a jar or zip; Skin: a PNG of 64x64 or 64x32
  Form form = Form::Any;
};
// Verifies a file on disk against expect ("" = unchecked); the mismatch error
// is the same one a download reports.
util::Status VerifyFile(const std::string& path, const Expect& expect);

// One address to one file: resumes <target>.part, switches large files from
// range-capable servers to parallel segments (<target>.parts/), honours the
// pause and cancel handle registered for the target. Two transfers of one
// target never run at once: a second one waits and, when the first has
// succeeded, takes its result.
util::Status Download(const std::string& url, const std::string& target, Progress progress = {},
                      const Expect& expect = {});
// Download from each non-empty address in turn; the address that served.
util::Result<std::string> DownloadAny(const std::vector<std::string>& urls, const std::string& target,
                                      Progress progress = {}, const Expect& expect = {});
// DownloadAny listed on the downloads page (note: the label beside the name).
util::Result<std::string> DownloadAnyTracked(const std::vector<std::string>& urls, const std::string& target,
                                             const std::string& note, Progress progress = {},
                                             const Expect& expect = {});

// Many files at once over the shared connections.
struct BatchItem {
  std::vector<std::string> urls;  // mirrors, tried in order
  std::string target;
  Expect expect;
  int64_t size = 0;       // expected size, for the shared progress only (0: learnt from the reply)
  bool tracked = false;   // list it on the downloads page
  std::string note;       // its label there
};
struct BatchProgress {
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;  // of the sizes known so far
  size_t filesDone = 0;    // finished, well or not
  size_t filesFailed = 0;
  size_t filesTotal = 0;
};
struct BatchOptions {
  int concurrency = 16;  // files in flight at once
  // At most one report per 150 ms, plus one at the end.
  std::function<void(const BatchProgress&)> progress;
  // Called as each file ends, with its index and the address that served it.
  std::function<void(size_t index, const util::Result<std::string>& served)> onItemDone;
};
// Blocks until every item has ended; one result per item, in item order.
std::vector<util::Result<std::string>> DownloadBatch(const std::vector<BatchItem>& items,
                                                     const BatchOptions& options = {});

// The host an address names ("https://a.b:8/x" -> "a.b"), for messages.
std::string HostOf(std::string_view url);
// The player's text of a failed exchange (code: a libcurl CURLcode) to url,
// naming its host: cannot connect, timed out, DNS, TLS, cut connection...
// The library's own text goes to the log only.
std::string DescribeFailure(int code, const std::string& url, std::string_view libText);
// A refused reply status of a GET or a download: "<host> 返回 HTTP <n>：<url>".
util::Error StatusError(int status, const std::string& url);

// ---- timing ----

// The waits of the transfers. Tests shorten them; the launcher keeps the
// defaults.
struct Tuning {
  Millis idle{60000};      // a transfer without data for this long fails
  // A host that has sent nothing at all, over any of its transfers, for this
  // long is given up without a further attempt, also when no other address
  // waits: with the connection's own time a player reads its name within
  // half a minute instead of after three idle limits.
  Millis hung{25000};
  // With another address waiting, a transfer whose host sent less than
  // floor bytes a second over the last floorWindow moves there, keeping what
  // it has. 100 KiB/s: the largest files a player waits on (a client jar of
  // 25 MB, a Java archive of 45 MB) would take four to eight minutes below
  // it, while the mirrors serve several MB/s; five seconds ride out a
  // short dip without keeping a 1 byte/s drip for long.
  int64_t floor = 100 * 1024;
  Millis floorWindow{5000};
  // A mirror that sends no reply headers, or no body bytes, for this long
  // while another mirror is waiting is given up for that one at once.
  Millis stall{2000};
  // A segmented file whose ranges have all gone silent for this long after
  // flowing, while another address waits, asks that address for the rest of
  // one range beside them; if it sends a byte before the first host does,
  // the file moves there at once instead of after the stall limit. Half a
  // second is above the pause a lost packet costs a flowing line (a
  // retransmission after 200 ms and more), and a pause of the line itself
  // also holds the other host back, so the first host's next byte wins and
  // only the one small request is spent.
  Millis probe{500};
  Millis getStep{300};     // Get waits n x getStep after its n-th failure
  Millis downloadStep{400};// downloads wait n x downloadStep
  Millis pausePoll{150};   // how often a paused transfer looks at its handle
};
void SetTuning(const Tuning& t);
Tuning GetTuning();

}  // namespace netx
