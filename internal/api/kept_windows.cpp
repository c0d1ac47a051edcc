/*
 * Keeps the text in the object and sends slices through sock::SendNow.
 */
#include "api/kept.h"

namespace api {

std::shared_ptr<const KeptBytes> KeptBytes::Make(std::string text) {
  std::shared_ptr<KeptBytes> k(new KeptBytes());
  k->text_ = std::move(text);
  // Set after the move, since it points into text_.
  k->view_ = k->text_;
  return k;
}

KeptBytes::~KeptBytes() = default;

ssize_t KeptBytes::SendNow(socket_t s, std::size_t offset, std::size_t size, bool& wouldWait) const {
  return sock::SendNow(s, view_.data() + offset, size, wouldWait);
}

}  // namespace api
