// The board's radio: the link to the radio medium, the lock-step gate of the board's clock, and
// the queue of messages that reach the host from the radio's interrupt line.
#include <tw/board.h>
#include <tw/radio_model.h>

#include <cmdline.h>
#include <posix_board_if.h>
#include <posix_native_task.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/util.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char *medium_path_; // across runs: set once from the command line

int fd_ = -1;                     // across runs: the process
int wake_rd_ = -1, wake_wr_ = -1; // across runs: the process
tw_time_t offset_;                // medium time at local time 0; across runs: the process
tw_time_t horizon_;               // medium time the board may reach without asking; across runs: the process

void (*handler_)(void);                        // across runs; radio_reset restores it
void (*tap_)(uint8_t, const void *, uint32_t); // across runs; radio_reset restores it

// Messages wait as events until their time, then in the ready queue for the handler.
struct Rx {
  tw_sim_event ev;
  tw_radio_msg msg;
  Rx *next;
  bool used;
};
constexpr int kRxSlots = 128;
Rx rx_[kRxSlots];              // across runs; radio_reset restores them
Rx *ready_head_, *ready_tail_; // across runs; radio_reset restores them

tw_time_t to_medium(tw_time_t local) {
  return local >= TW_TIME_NEVER - offset_ ? TW_TIME_NEVER : local + offset_;
}
tw_time_t from_medium(tw_time_t t) {
  return t <= offset_ ? 0 : t - offset_;
}

// The board's busy waits that end by the horizon pass the gate without asking.
void set_horizon(tw_time_t h) {
  horizon_ = h;
  tw_sim_set_gate_horizon(from_medium(h));
}

void rx_fire(tw_sim_event *ev) {
  Rx *r = CONTAINER_OF(ev, Rx, ev);
  r->next = nullptr;
  if (ready_tail_)
    ready_tail_->next = r;
  else
    ready_head_ = r;
  ready_tail_ = r;
  tw_irq_raise(TW_IRQ_RADIO);
}

void queue(uint8_t type, const void *body, uint32_t len, tw_time_t when) {
  Rx *r = nullptr;
  for (Rx &slot : rx_)
    if (!slot.used) {
      r = &slot;
      break;
    }
  if (!r || len > sizeof r->msg.body) {
    printk("radio: a message from the medium was lost (type %u)\n", type);
    return;
  }
  r->used = true;
  r->msg.type = type;
  r->msg.len = len;
  if (len) memcpy(r->msg.body, body, len);
  r->ev.fire = rx_fire;
  tw_sim_schedule(&r->ev, when);
}

void radio_isr(void *) {
  if (handler_) {
    handler_();
    return;
  }
  tw_radio_msg drop;
  while (tw_radio_receive(&drop)) {}
}

// The wake pipe stays open once made: a host thread may be writing to it as the board leaves.
void close_fds() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void lose() {
  if (fd_ < 0) return;
  tw_sim_set_gate(nullptr);
  tw_sim_set_kick_hook(nullptr);
  close_fds();
  printk("radio: the medium has gone; the radio is alone\n");
  queue(TW_RADIO_LOST, nullptr, 0, tw_sim_now());
}

bool send_raw(uint8_t type, tw_time_t medium_time, const void *body, uint32_t len) {
  uint8_t buf[TW_RADIO_MAX_MESSAGE];
  tw_radio_hdr hdr = {type, TW_RADIO_PROTO_VERSION, 0, len, medium_time};
  memcpy(buf, &hdr, sizeof hdr);
  if (len) memcpy(buf + sizeof hdr, body, len);
  for (;;) {
    if (send(fd_, buf, sizeof hdr + len, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// One message from the medium into buf; its length, or -1 when the medium has gone.
ssize_t recv_raw(uint8_t *buf, size_t size) {
  for (;;) {
    ssize_t n = recv(fd_, buf, size, 0);
    if (n > 0 && size_t(n) >= sizeof(tw_radio_hdr)) return n;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void kick_hook() {
  const uint8_t one = 1;
  if (wake_wr_ >= 0) (void)!write(wake_wr_, &one, 1);
}

// The lock-step gate (see tw/radio_proto.h).
tw_time_t gate(tw_time_t target, bool idle) {
  tw_time_t want = to_medium(target);
  // An idle wait with nothing scheduled always asks, even under an endless horizon: it blocks
  // there and lets the others run, where going on without asking would spin holding the clock.
  if (want <= horizon_ && !(idle && want == TW_TIME_NEVER)) return target;
  tw_radio_request req = {want, idle && tw_sim_host_sources() > 0 ? uint32_t(TW_RADIO_REQ_CAN_WAKE) : 0u};
  if (!send_raw(TW_RADIO_REQUEST, to_medium(tw_sim_now()), &req, sizeof req)) {
    lose();
    return target;
  }
  bool woke = false;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_rd_, POLLIN, 0}};
    if (poll(fds, idle ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      lose();
      return target;
    }
    if (idle && (fds[1].revents & POLLIN)) {
      uint8_t drain[64];
      while (read(wake_rd_, drain, sizeof drain) > 0) {}
      if (!woke && !send_raw(TW_RADIO_WAKE, to_medium(tw_sim_now()), nullptr, 0)) {
        lose();
        return target;
      }
      woke = true;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    uint8_t buf[TW_RADIO_MAX_MESSAGE];
    ssize_t n = recv_raw(buf, sizeof buf);
    if (n < 0) {
      lose();
      return target;
    }
    tw_radio_hdr hdr;
    memcpy(&hdr, buf, sizeof hdr);
    uint32_t len = uint32_t(n) - sizeof hdr;
    if (hdr.type == TW_RADIO_GRANT && len >= sizeof(tw_radio_grant)) {
      tw_radio_grant grant;
      memcpy(&grant, buf + sizeof hdr, sizeof grant);
      set_horizon(grant.horizon > hdr.time ? grant.horizon : hdr.time);
      tw_time_t reach = from_medium(hdr.time);
      return reach < target ? reach : target;
    }
    if (hdr.type == TW_RADIO_HANG) {
      printk("tw: the work of every board of the medium is done: nothing is scheduled and no input can arrive\n");
      posix_exit(0);
    }
    queue(hdr.type, buf + sizeof hdr, len, from_medium(hdr.time));
  }
}

void note_medium(char *arg, int offset) {
  medium_path_ = arg + offset;
}

// Across runs: registered once with the command line.
args_struct_t radio_args_[] = {
    {false, false, false, "bt-medium", "path", 's', nullptr, note_medium,
     "Join the radio medium (a radiomedium broker) at this UNIX socket; without it the radio is alone"},
    ARG_TABLE_ENDMARKER,
};

void register_radio_options() {
  medium_path_ = nullptr;
  native_add_command_line_opts(radio_args_);
}
NATIVE_TASK(register_radio_options, PRE_BOOT_1, 10);

void join_medium() {
  if (medium_path_ && tw_radio_attach(medium_path_, tw_board_device_id) != 0) posix_exit(1);
}
NATIVE_TASK(join_medium, PRE_BOOT_3, 10);

void radio_reset() {
  tw_radio_detach();
  for (Rx &r : rx_) {
    tw_sim_cancel(&r.ev);
    r.used = false;
  }
  ready_head_ = ready_tail_ = nullptr;
  handler_ = nullptr;
  tap_ = nullptr;
  tw_irq_connect(TW_IRQ_RADIO, radio_isr, nullptr, nullptr);
}
TW_MODEL_RESET(radio_reset);

} // namespace

extern "C" {

void tw_radio_send(uint8_t type, const void *body, uint32_t len) {
  if (tap_) tap_(type, body, len);
  if (fd_ < 0) return;
  tw_time_t now = to_medium(tw_sim_now());
  if (!send_raw(type, now, body, len)) {
    lose();
    return;
  }
  // What was sent may change what the others hear from now on: ask before moving on.
  set_horizon(now);
}

void tw_radio_set_handler(void (*handler)(void)) {
  handler_ = handler;
}

bool tw_radio_receive(tw_radio_msg *out) {
  Rx *r = ready_head_;
  if (!r) return false;
  ready_head_ = r->next;
  if (!ready_head_) ready_tail_ = nullptr;
  *out = r->msg;
  r->used = false;
  return true;
}

void tw_radio_raise(void) {
  tw_irq_raise(TW_IRQ_RADIO);
}

int tw_radio_attach(const char *path, uint32_t device_id) {
  sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof sa.sun_path) {
    printk("radio: the medium's path is too long: %s\n", path);
    return -1;
  }
  strcpy(sa.sun_path, path);
  int pipefd[2];
  if (wake_rd_ < 0 && pipe2(pipefd, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_rd_ = pipefd[0];
    wake_wr_ = pipefd[1];
  }
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (wake_rd_ < 0 || fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    printk("radio: cannot join the medium at %s: %s\n", path, strerror(errno));
    close_fds();
    return -1;
  }
  tw_radio_join join = {device_id, tw_sim_realtime() ? uint32_t(TW_RADIO_JOIN_REALTIME) : 0u};
  uint8_t buf[TW_RADIO_MAX_MESSAGE];
  tw_radio_hdr hdr = {};
  ssize_t n = -1;
  if (send_raw(TW_RADIO_JOIN, 0, &join, sizeof join)) n = recv_raw(buf, sizeof buf);
  if (n >= 0) memcpy(&hdr, buf, sizeof hdr);
  if (n < 0 || hdr.type != TW_RADIO_WELCOME) {
    printk("radio: the medium at %s did not take the board in\n", path);
    close_fds();
    return -1;
  }
  // Local time now is medium time hdr.time.
  offset_ = hdr.time - tw_sim_now();
  tw_sim_set_gate(gate);
  set_horizon(hdr.time);
  tw_sim_set_kick_hook(kick_hook);
  return 0;
}

void tw_radio_detach(void) {
  if (fd_ < 0) return;
  tw_sim_set_gate(nullptr);
  tw_sim_set_kick_hook(nullptr);
  close_fds();
}

void tw_radio_inject(uint8_t type, const void *body, uint32_t len, tw_time_t when) {
  queue(type, body, len, when);
}

void tw_radio_set_tap(void (*tap)(uint8_t, const void *, uint32_t)) {
  tap_ = tap;
}

} // extern "C"
