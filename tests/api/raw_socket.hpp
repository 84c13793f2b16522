#pragma once
// A plain connection to a service on a loopback port: bytes out exactly as given, the first
// answer back (for requests an HTTP client would not send).

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvora::test {

class RawSocket {
public:
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    timeval tv{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  RawSocket(const RawSocket &) = delete;
  RawSocket &operator=(const RawSocket &) = delete;
  ~RawSocket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  // False once the service stopped taking bytes (it answered and closed).
  bool send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
  }

  // Reads until the answer is complete (by its Content-Length), the service closes, or `wait`
  // passes without a byte; the bytes as they came.
  std::string answer(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    std::string raw;
    if (fd_ < 0) {
      return raw;
    }
    timeval tv{static_cast<time_t>(wait.count() / 1000),
               static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      raw.append(buf, static_cast<size_t>(n));
      const size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) {
        continue;
      }
      const size_t at = raw.find("Content-Length: ");
      const size_t length =
          at == std::string::npos || at > end ? 0 : std::stoul(raw.substr(at + 16));
      if (raw.size() >= end + 4 + length) {
        break;
      }
    }
    return raw;
  }

private:
  int fd_;
};

} // namespace zelvora::test
