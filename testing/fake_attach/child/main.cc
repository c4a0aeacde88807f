// qm-fake-attach-child: the attach child of the tests (see
// testing/fake_attach/fake_attach.h for what it does).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "internal/terminalsession/attachrecord/attachrecord.h"

namespace {

namespace ar = qm::attachrecord;

struct Options {
  std::string greet;
  std::string stderr_text;
  std::size_t stderr_bytes = 0;
  int exit_code = 0;
  bool no_read = false;
  // The pane protocol version spoken to every client; 0: plain echo.
  int panes = 0;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void send(const ar::Record& r) {
  std::string wire;
  ar::Append(wire, r);
  if (!writeAll(1, wire)) std::_Exit(120);
}

[[noreturn]] void finish(const Options& o, int code) {
  writeAll(2, o.stderr_text);
  writeAll(2, std::string(o.stderr_bytes, 'e'));
  std::_Exit(code);
}

// "!word rest" -> rest, when payload starts with "!word ".
bool command(std::string_view payload, std::string_view word, std::string* rest) {
  const std::string head = "!" + std::string(word);
  if (payload == head) {
    rest->clear();
    return true;
  }
  if (!payload.starts_with(head + " ")) return false;
  *rest = std::string(payload.substr(head.size() + 1));
  return true;
}

// n bytes of text output for every open client, in records of the largest
// payload, the clients taking turns as the panes of one session would. The
// wire of a round is made once, so the child costs little beside its reader.
void flood(const std::set<std::uint64_t>& clients, std::size_t n) {
  std::string text(ar::MaxPayload, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = i % 80 == 79 ? '\n' : static_cast<char>('!' + i % 94);
  }
  auto round = [&](std::size_t size) {
    std::string wire;
    for (const std::uint64_t c : clients) {
      ar::Append(wire, {.Kind = ar::Data, .Client = c, .Payload = text.substr(0, size)});
    }
    return wire;
  };
  const std::string full = round(text.size());
  for (std::size_t left = n; left > 0;) {
    const std::size_t size = std::min(left, text.size());
    if (!writeAll(1, size == text.size() ? full : round(size))) std::_Exit(120);
    left -= size;
  }
}

// The terminal server's side of the pane protocol (PROTOCOL.md under
// desktop/ui/webpane), one byte stream per client: hello answered with the
// version asked for, a chosen pane greeted with "pane <id> ready" and then
// the greeting (when there is one), input echoed to its pane, and input
// "!gone <reason>" answered with that pane's gone frame.
struct PaneStream {
  std::string buf;
  bool broken = false;
};

std::string be(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

std::uint32_t readBE(std::string_view p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::string paneFrame(int kind, std::string_view payload) {
  return std::string(1, static_cast<char>(kind)) +
         be(static_cast<std::uint32_t>(payload.size()), 4) + std::string(payload);
}

// The stream may be cut anywhere, so the bytes go out in as many records as
// they need.
void sendBytes(std::uint64_t client, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), ar::MaxPayload);
    send({.Kind = ar::Data, .Client = client, .Payload = std::string(bytes.substr(0, n))});
    bytes.remove_prefix(n);
  }
}

void paneData(std::uint64_t client, std::string_view bytes, PaneStream& s, int version,
              const std::string& greet) {
  if (s.broken) return;
  s.buf += bytes;
  std::string out;
  std::size_t at = 0;
  while (s.buf.size() - at >= 5) {
    const int kind = static_cast<unsigned char>(s.buf[at]);
    const std::uint32_t len = readBE(std::string_view(s.buf).substr(at + 1), 4);
    if (len > (1u << 20)) {
      // A broken stream: nothing more of this client is read.
      s.broken = true;
      s.buf.clear();
      at = 0;
      break;
    }
    if (s.buf.size() - at - 5 < len) break;
    const std::string_view p = std::string_view(s.buf).substr(at + 5, len);
    at += 5 + len;
    if (kind == 1) {
      out += paneFrame(1, be(static_cast<std::uint32_t>(version), 2));
    } else if (kind == 2 && p.size() >= 4) {
      const std::uint32_t pane = readBE(p, 4);
      out += paneFrame(3, be(pane, 4) + "pane " + std::to_string(pane) + " ready\r\n");
      if (!greet.empty()) out += paneFrame(3, be(pane, 4) + greet);
    } else if (kind == 4 && p.size() >= 4) {
      const std::string_view data = p.substr(4);
      if (data.starts_with("!gone ")) {
        out += paneFrame(6, std::string(p.substr(0, 4)) + std::string(data.substr(6)));
      } else {
        out += paneFrame(3, p);
      }
    }
  }
  s.buf.erase(0, at);
  sendBytes(client, out);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--greet" && has_value) {
      o.greet = argv[++i];
    } else if (arg == "--stderr" && has_value) {
      o.stderr_text = argv[++i];
    } else if (arg == "--stderr-bytes" && has_value) {
      o.stderr_bytes = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--exit" && has_value) {
      o.exit_code = std::atoi(argv[++i]);
    } else if (arg == "--panes" && has_value) {
      o.panes = std::atoi(argv[++i]);
    } else if (arg == "--no-read") {
      o.no_read = true;
    } else {
      writeAll(2, "qm-fake-attach-child: unknown argument " + std::string(arg) + "\n");
      return 2;
    }
  }
  if (o.no_read) {
    while (true) ::pause();
  }

  ar::Reader reader([](std::span<char> buf) -> base::Expected<std::size_t> {
    while (true) {
      const ssize_t n = ::read(0, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Fail(base::Error::FromErrno("read", errno));
    }
  });
  std::set<std::uint64_t> clients;
  std::map<std::uint64_t, PaneStream> streams;
  while (true) {
    auto r = reader.Next();
    if (!r) finish(o, o.exit_code);
    std::string rest;
    switch (r->Kind) {
      case ar::Open:
        clients.insert(r->Client);
        if (o.panes > 0) streams[r->Client] = {};
        // A terminal server greets each pane instead, once it is chosen.
        if (!o.greet.empty() && o.panes == 0)
          send({.Kind = ar::Data, .Client = r->Client, .Payload = o.greet});
        break;
      case ar::Data:
        if (o.panes > 0) {
          paneData(r->Client, r->Payload, streams[r->Client], o.panes, o.greet);
        } else if (command(r->Payload, "end", &rest) || command(r->Payload, "fail", &rest)) {
          const char status = r->Payload.starts_with("!fail") ? 1 : 0;
          send({.Kind = ar::End, .Client = r->Client, .Payload = std::string(1, status) + rest});
        } else if (command(r->Payload, "bad", &rest)) {
          writeAll(1, std::string_view("x\x01\x00", 3));
        } else if (command(r->Payload, "flood", &rest)) {
          flood(clients, std::strtoull(rest.c_str(), nullptr, 10));
        } else if (command(r->Payload, "exit", &rest)) {
          finish(o, std::atoi(rest.c_str()));
        } else {
          send({.Kind = ar::Data, .Client = r->Client, .Payload = r->Payload});
        }
        break;
      case ar::Close:
        clients.erase(r->Client);
        streams.erase(r->Client);
        break;
      default:
        break;
    }
  }
}
