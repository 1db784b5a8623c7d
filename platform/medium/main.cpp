// radiomedium: the radio medium between simulated boards, a broker on a UNIX seqpacket socket.
//   radiomedium [options] SOCKET
// Each board joins with --bt-medium=SOCKET; see tw/radio_proto.h for the protocol and
// control.cpp for the control socket's commands. Runs until SIGTERM or SIGINT.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "medium.h"

namespace {

int signal_pipe[2] = {-1, -1}; // the broker's whole life

void on_signal(int) {
  const char c = 1;
  (void)!write(signal_pipe[1], &c, 1);
}

const char kUsage[] = "usage: radiomedium [options] SOCKET\n"
                      "  --trace=FILE      write one JSON line per radio event\n"
                      "  --control=PATH    accept control commands on this UNIX stream socket\n"
                      "  --seed=N          seed of the drops and advertising delays (default 1)\n"
                      "  --drop=P          drop each packet with probability P (default 0)\n"
                      "  --delay-us=N      deliver every message N microseconds late (default 0)\n"
                      "  --path-loss=DB    path loss between every two members (default 40)\n"
                      "  --att-mtu=N       ATT MTU of every link (default 23)\n"
                      "  --wait-for=N      start no clock before N members have joined\n";

bool value(const char *arg, const char *name, std::string *out) {
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *out = arg + n + 1;
  return true;
}

bool number(const std::string &s, double lo, double hi, double *out) {
  char *end;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

int listen_on(const std::string &path, int type) {
  sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    std::fprintf(stderr, "radiomedium: the path is too long: %s\n", path.c_str());
    return -1;
  }
  std::strcpy(sa.sun_path, path.c_str());
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr, "radiomedium: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  return fd;
}

struct Control {
  int fd;
  std::string in;
};

} // namespace

int main(int argc, char **argv) {
  medium::Options opt;
  std::string socket_path, control_path, v;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    double d;
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (value(a, "--trace", &v)) {
      opt.trace_path = v;
    } else if (value(a, "--control", &v)) {
      control_path = v;
    } else if (value(a, "--seed", &v) && number(v, 0, 1e18, &d)) {
      opt.seed = uint64_t(d);
    } else if (value(a, "--drop", &v) && number(v, 0, 1, &d)) {
      opt.drop = d;
    } else if (value(a, "--delay-us", &v) && number(v, 0, 1e9, &d)) {
      opt.delay = medium::Time(d) * medium::kUs;
    } else if (value(a, "--path-loss", &v) && number(v, -200, 300, &d)) {
      opt.path_loss = int(d);
    } else if (value(a, "--att-mtu", &v) && number(v, 23, 517, &d)) {
      opt.att_mtu = uint16_t(d);
    } else if (value(a, "--wait-for", &v) && number(v, 0, 1000, &d)) {
      opt.wait_for = unsigned(d);
    } else if (a[0] != '-' && socket_path.empty()) {
      socket_path = a;
    } else {
      std::fprintf(stderr, "radiomedium: bad argument: %s\n%s", a, kUsage);
      return 2;
    }
  }
  if (socket_path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  int listen_fd = listen_on(socket_path, SOCK_SEQPACKET);
  int control_fd = control_path.empty() ? -2 : listen_on(control_path, SOCK_STREAM);
  if (listen_fd < 0 || control_fd == -1) return 1;

  medium::Medium air(opt);
  // The sockets are watched by one epoll set, kept as members come and go: a poll of every member's
  // socket at each step would cost in proportion to the members for each message of any of them.
  // A member's events carry its serial, so that one for a member gone meanwhile finds nothing.
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return 1;
  enum : uint64_t { kSignal = 1, kListen = 2, kControlListen = 3, kMemberTag = 1ull << 32, kControlTag = 2ull << 32 };
  auto watch = [&](int fd, uint32_t events, uint64_t tag, int op) {
    epoll_event e = {};
    e.events = events;
    e.data.u64 = tag;
    epoll_ctl(ep, op, fd, &e);
  };
  watch(signal_pipe[0], EPOLLIN, kSignal, EPOLL_CTL_ADD);
  watch(listen_fd, EPOLLIN, kListen, EPOLL_CTL_ADD);
  if (control_fd >= 0) watch(control_fd, EPOLLIN, kControlListen, EPOLL_CTL_ADD);
  // Out of descriptors, a waiting connection keeps the listening socket ready: it is not watched
  // until a moment later, when a descriptor may be free again.
  constexpr uint64_t kAcceptRetryNs = 100000000ULL;
  uint64_t listen_paused_until = 0;
  auto accept_all = [&](int fd_listen, auto &&take) {
    for (;;) {
      int fd = accept4(fd_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        take(fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (listen_paused_until == 0) {
          watch(listen_fd, 0, kListen, EPOLL_CTL_MOD);
          if (control_fd >= 0) watch(control_fd, 0, kControlListen, EPOLL_CTL_MOD);
        }
        listen_paused_until = medium::host_ns() + kAcceptRetryNs;
      }
      return;
    }
  };
  // A member that keeps its socket full is served a share at a time, the others and the control
  // socket in between.
  constexpr int kMessagesPerTurn = 32;
  size_t next_control = 0;
  std::vector<std::pair<size_t, Control>> control_list; // by id
  bool running = true;
  std::vector<epoll_event> ready(64);
  while (running) {
    int wait = air.step();
    uint64_t join_due = air.sweep();
    uint64_t now = medium::host_ns();
    if (listen_paused_until != 0 && now >= listen_paused_until) {
      listen_paused_until = 0;
      watch(listen_fd, EPOLLIN, kListen, EPOLL_CTL_MOD);
      if (control_fd >= 0) watch(control_fd, EPOLLIN, kControlListen, EPOLL_CTL_MOD);
    }
    for (uint64_t due : {join_due, listen_paused_until}) {
      if (due == 0) continue;
      int ms = due > now ? int(std::min<uint64_t>((due - now + 999999) / 1000000, 1000)) : 0;
      if (wait < 0 || ms < wait) wait = ms;
    }
    // New members are watched; the output of those with messages waiting is watched too.
    for (const auto &owned : air.members()) {
      medium::Member *m = owned.get();
      if (m->fd != m->watched_fd) {
        // A member's socket is watched from its first step; a closed one left the set with it.
        m->watched_fd = m->fd;
        m->watched_out = false;
        if (m->fd >= 0) watch(m->fd, EPOLLIN, kMemberTag | m->serial, EPOLL_CTL_ADD);
      }
      bool out = m->fd >= 0 && !m->out.empty();
      if (out != m->watched_out) {
        watch(m->fd, uint32_t(EPOLLIN) | (out ? uint32_t(EPOLLOUT) : 0u), kMemberTag | m->serial, EPOLL_CTL_MOD);
        m->watched_out = out;
      }
    }
    int n = epoll_wait(ep, ready.data(), int(ready.size()), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; k++) {
      uint64_t tag = ready[k].data.u64;
      uint32_t ev = ready[k].events;
      if (tag == kSignal) {
        running = false;
      } else if (tag == kListen) {
        accept_all(listen_fd, [&](int fd) { air.add_member(fd); });
      } else if (tag == kControlListen) {
        accept_all(control_fd, [&](int fd) {
          control_list.push_back({next_control, Control{fd, ""}});
          watch(fd, EPOLLIN, kControlTag | next_control++, EPOLL_CTL_ADD);
        });
      } else if ((tag & ~0xFFFFFFFFull) == kMemberTag) {
        medium::Member *m = air.by_serial(uint32_t(tag));
        if (!m || m->fd < 0 || m->fd != m->watched_fd) continue; // it left while an earlier one was handled
        if (ev & EPOLLOUT) air.flush(m);
        if (!(ev & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
        for (int turn = 0; turn < kMessagesPerTurn; turn++) {
          uint8_t buf[TW_RADIO_MAX_MESSAGE + 64];
          ssize_t got = recv(m->fd, buf, sizeof buf, 0);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (got <= 0) {
            air.remove_member(m, "it left");
            break;
          }
          if (!air.receive(m, buf, size_t(got))) {
            if (m->fd >= 0)
              std::fprintf(stderr, "radiomedium: member %#x broke the protocol (message of %zd bytes) and is dropped\n",
                           m->id, got);
            air.remove_member(m, "it broke the protocol");
            break;
          }
          if (m->fd < 0) break;
        }
      } else if ((tag & ~0xFFFFFFFFull) == kControlTag) {
        size_t id = tag & 0xFFFFFFFFull;
        auto it = std::find_if(control_list.begin(), control_list.end(), [id](auto &c) { return c.first == id; });
        if (it == control_list.end()) continue;
        Control &c = it->second;
        char buf[512];
        ssize_t got = read(c.fd, buf, sizeof buf);
        if (got <= 0) {
          close(c.fd);
          control_list.erase(it);
          continue;
        }
        c.in.append(buf, size_t(got));
        for (size_t nl; (nl = c.in.find('\n')) != std::string::npos;) {
          std::string reply = air.control(c.in.substr(0, nl)) + "\n";
          c.in.erase(0, nl + 1);
          (void)!write(c.fd, reply.data(), reply.size());
        }
        if (c.in.size() > 4096) c.in.clear();
      }
    }
  }
  close(ep);
  unlink(socket_path.c_str());
  if (!control_path.empty()) unlink(control_path.c_str());
  return 0;
}
