// qm-fake-attach-child: the attach child of the tests (see
// testing/fake_attach/fake_attach.h for what it does).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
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
  while (true) {
    auto r = reader.Next();
    if (!r) finish(o, o.exit_code);
    std::string rest;
    switch (r->Kind) {
      case ar::Open:
        clients.insert(r->Client);
        if (!o.greet.empty()) send({.Kind = ar::Data, .Client = r->Client, .Payload = o.greet});
        break;
      case ar::Data:
        if (command(r->Payload, "end", &rest) || command(r->Payload, "fail", &rest)) {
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
        break;
      default:
        break;
    }
  }
}
