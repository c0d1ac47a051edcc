#pragma once
// An answer kept for many requests (the first screen), laid out so that
// sending it costs as little as the system allows: on Linux the bytes lie in
// a memory file, mapped for reading, and a reply sends them with
// sendfile(2) straight from the file's pages, with no copy into the socket;
// on Windows they are a plain string sent as it is.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api/sock.h"

namespace api {

class KeptBytes {
 public:
  // The text, moved in; a plain string where no memory file can be had.
  static std::shared_ptr<const KeptBytes> Make(std::string text);
  ~KeptBytes();
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;

  std::string_view view() const { return view_; }
  // Sends what the socket takes now of size bytes from offset: the count,
  // or -1 with wouldWait set when it takes nothing yet (and clear when it
  // failed). The socket is one readied by sock::Accepted.
  ssize_t SendNow(socket_t s, std::size_t offset, std::size_t size, bool& wouldWait) const;

 private:
  KeptBytes() = default;
  std::string text_;  // when there is no file
  int fd_ = -1;
  void* map_ = nullptr;
  std::string_view view_;
};

}  // namespace api
