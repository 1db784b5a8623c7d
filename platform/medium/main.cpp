// radiomedium: the radio medium between simulated boards, a broker on a UNIX seqpacket socket.
//   radiomedium [options] SOCKET
// Each board joins with --bt-medium=SOCKET; see tw/radio_proto.h for the protocol and
// control.cpp for the control socket's commands. Runs until SIGTERM or SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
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
  std::vector<Control> controls;
  bool running = true;
  while (running) {
    int wait = air.step();
    std::vector<pollfd> fds = {{signal_pipe[0], POLLIN, 0}, {listen_fd, POLLIN, 0}, {control_fd, POLLIN, 0}};
    std::vector<medium::Member *> owners(3, nullptr);
    for (auto &m : air.members())
      if (m->fd >= 0) {
        fds.push_back({m->fd, short(POLLIN | (m->out.empty() ? 0 : POLLOUT)), 0});
        owners.push_back(m.get());
      }
    size_t first_control = fds.size();
    for (Control &c : controls) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    if (fds[0].revents) running = false;
    if (fds[1].revents & POLLIN)
      for (int fd; (fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) air.add_member(fd);
    if (fds[2].revents & POLLIN)
      for (int fd; (fd = accept4(control_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
        controls.push_back({fd, ""});
    for (size_t i = 3; i < first_control; i++) {
      medium::Member *m = owners[i];
      if (m->fd != fds[i].fd) continue; // it left while an earlier one was handled
      if (fds[i].revents & POLLOUT) air.flush(m);
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      for (;;) {
        uint8_t buf[TW_RADIO_MAX_MESSAGE + 64];
        ssize_t n = recv(m->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
          air.remove_member(m, "it left");
          break;
        }
        if (!air.receive(m, buf, size_t(n))) {
          if (m->fd >= 0)
            std::fprintf(stderr, "radiomedium: member %#x broke the protocol (message of %zd bytes) and is dropped\n",
                         m->id, n);
          air.remove_member(m, "it broke the protocol");
          break;
        }
        if (m->fd < 0) break;
      }
    }
    for (size_t i = first_control; i < fds.size(); i++) {
      Control &c = controls[i - first_control];
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[512];
      ssize_t n = read(c.fd, buf, sizeof buf);
      if (n <= 0) {
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.in.append(buf, size_t(n));
      for (size_t nl; (nl = c.in.find('\n')) != std::string::npos;) {
        std::string reply = air.control(c.in.substr(0, nl)) + "\n";
        c.in.erase(0, nl + 1);
        (void)!write(c.fd, reply.data(), reply.size());
      }
      if (c.in.size() > 4096) c.in.clear();
    }
    std::erase_if(controls, [](const Control &c) { return c.fd < 0; });
  }
  unlink(socket_path.c_str());
  if (!control_path.empty()) unlink(control_path.c_str());
  return 0;
}
