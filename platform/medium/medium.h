// The radio medium: the members (boards and scripted peers), their clocks in lock-step, and
// the air between them: advertising events heard by open scan windows, connection requests,
// connection events with their supervision time-outs, and the faults a test asks for.
#pragma once

#include <tw/radio_proto.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace medium {

using Time = uint64_t; // the simulator's units, 1/64 ns
constexpr Time kNever = UINT64_MAX;
constexpr Time kUs = 64000;
constexpr Time kMs = 1000 * kUs;
// A grant reaches at most this far: the member asks again by then, so that one woken by its host
// meanwhile, or a new one, waits no longer than that and runs at most that much behind it.
constexpr Time kWakeSlice = 10 * kMs;
// The shared clock's range: no grant goes past it, so that a member joining at any time it may
// reach still has room for its own waits (about 4.5 years). A member asking to wait past it waits
// for ever (until a message or its host wakes it).
constexpr Time kClockLimit = kNever / 2;
// A connection that has not joined by this much host time after it was taken is closed.
constexpr uint64_t kJoinTimeoutNs = 5000000000ULL;

struct Addr {
  uint8_t type = 0;
  uint8_t val[6] = {};
  bool operator==(const Addr &o) const;
  bool operator<(const Addr &o) const;
};

struct Advert {
  Addr addr;
  uint8_t kind = 0;
  uint32_t options = 0, interval_min = 0, interval_max = 0;
  std::vector<uint8_t> ad, sd;
};

struct Scan {
  uint8_t type = 0, options = 0;
  uint16_t interval = 0, window = 0, timeout = 0;
  Time start = 0;
  std::set<std::pair<Addr, int>> seen; // the duplicate filter: address and kind of report
};

struct Initiator {
  tw_radio_conn_create create{};
};

struct Member {
  int fd = -1;
  uint32_t serial = 0; // this connection's own number: a later member with the same id has another
  uint32_t id = 0;
  uint64_t accepted_ns = 0; // host time the connection was taken: it must join soon after
  bool realtime = false;
  enum State { kJoining, kRunning, kBlocked, kGone } state = kJoining;
  Time now = 0;           // the member's time as it last said
  Time horizon = 0;       // how far its last grant (or welcome) lets it run without asking
  Time said = 0;          // the time of its last message: its times never go back
  Time target = kNever;   // what a blocked member asked to reach
  bool can_wake = false;  // a blocked member may still be woken by its host
  Time delivery = kNever; // the earliest message sent to it since its last grant
  std::deque<std::vector<uint8_t>> out;
  std::string in_line; // control connections only
  bool frozen = false;
  int8_t tx_power = 0;
  std::optional<Advert> adv;
  uint64_t adv_gen = 0;
  std::optional<Scan> scan;
  std::optional<Initiator> init;
  int links = 0;
  // The broker's watch of its socket: the descriptor watched and whether its output is too.
  int watched_fd = -1;
  bool watched_out = false;
};

struct Link {
  uint32_t id = 0;
  Member *side[2] = {nullptr, nullptr}; // central, peripheral
  uint32_t conn_id = 0;
  uint16_t interval = 0, latency = 0, timeout = 0, mtu = 23;
  Time last_rx[2] = {0, 0};
  bool alive[2] = {true, true};
  int term[2] = {-1, -1}; // a termination each side asked for, with its reason
  bool cut = false;
};

struct Options {
  std::string trace_path;
  uint64_t seed = 1;
  double drop = 0;
  Time delay = 0;
  int path_loss = 40;
  uint16_t att_mtu = 23;
  unsigned wait_for = 0;
};

class Medium {
public:
  explicit Medium(const Options &opt);
  ~Medium();

  // Members. A member is made when its socket is accepted and joins with its first message; one
  // that left is forgotten once no link names it (sweep).
  Member *add_member(int fd);
  void remove_member(Member *m, const char *why);
  Member *by_serial(uint32_t serial) const;
  // Forgets the members that left, and closes the connections that have not joined in time;
  // answers the host time (ns) by which a connection not yet joined must join, or 0 for none.
  uint64_t sweep();
  // One message from a member's socket; false when it broke the protocol.
  bool receive(Member *m, const uint8_t *data, size_t len);
  const std::vector<std::unique_ptr<Member>> &members() const { return members_; }
  // Sends what waits for the member's socket to take it.
  void flush(Member *m);

  // Lock-step: does whatever can be done now (welcomes, radio events, grants) and answers how long
  // the caller may wait for input before calling again: -1 for ever, else milliseconds (0 after a
  // batch of radio events, with more to run).
  int step();

  // Control commands (one line each); the reply line.
  std::string control(const std::string &line);

private:
  // lockstep.cpp
  Time effective(const Member &m) const;
  Time next_event() const;
  bool all_blocked() const;
  void welcome(Member *m);
  void grant(Member *m, Time g);
  void hang();
  Time paced_now() const;
  bool realtime() const;
  void send(Member *m, uint8_t type, Time t, const void *body, uint32_t len);

  // air.cpp
  void command(Member *m, uint8_t type, Time t, const uint8_t *body, uint32_t len);
  void schedule(Time t, int kind, uint32_t id, uint64_t gen);
  void run_event(Time t, int kind, uint32_t id, uint64_t gen);
  void adv_event(Time t, Member *a);
  void link_event(Time t, Link *l);
  void connect(Time t, Member *central, Member *peripheral);
  void end_side(Time t, Link *l, int side, uint8_t reason);
  void lose_side(Link *l, int side);
  void report(Time t, Member *to, const Member &from, uint16_t props, const std::vector<uint8_t> &data);
  bool dropped();
  uint64_t random();
  int rssi(const Member &from, const Member &to) const;
  bool window_open(const Scan &s, Time t) const;
  Member *by_id(uint32_t id) const;
  bool referenced(const Member *m) const;
  Time adv_delay();

  // trace.cpp
  void trace(Time t, const Member *m, const char *event, const std::string &fields);

  Options opt_;
  FILE *trace_ = nullptr;
  std::vector<std::unique_ptr<Member>> members_;
  std::map<uint32_t, Member *> by_serial_;
  uint32_t next_serial_ = 1;
  std::vector<std::unique_ptr<Link>> links_;
  uint32_t next_link_ = 1;
  struct Event {
    int kind;
    uint32_t id;
    uint64_t gen;
  };
  std::multimap<std::pair<Time, uint64_t>, Event> events_;
  uint64_t event_seq_ = 0;
  uint64_t rng_;
  Time frontier_ = 0;
  bool started_ = false; // the members a start waits for have joined
  // Real-time pacing: medium time rt_medium_ is host time rt_host_ns_.
  bool rt_on_ = false;
  Time rt_medium_ = 0;
  uint64_t rt_host_ns_ = 0;
  std::map<std::pair<uint32_t, uint32_t>, int> path_loss_;
  std::map<std::pair<uint32_t, uint32_t>, uint16_t> mtu_;
};

std::string addr_text(const Addr &a);
uint64_t host_ns();

} // namespace medium
