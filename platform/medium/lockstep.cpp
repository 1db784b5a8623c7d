// The members' clocks in lock-step: one member runs at a time, the one with the earliest time it
// waits for (its own, or that of a message sent to it); the medium's own radio events come first.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/socket.h>
#include <unistd.h>

#include "medium.h"

namespace medium {

uint64_t host_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}

Medium::Medium(const Options &opt) : opt_(opt), rng_(opt.seed * 0x9E3779B97F4A7C15ULL + 1) {
  if (!opt_.trace_path.empty()) {
    trace_ = std::fopen(opt_.trace_path.c_str(), "w");
    if (!trace_)
      std::fprintf(stderr, "radiomedium: cannot write the trace %s: %s\n", opt_.trace_path.c_str(), strerror(errno));
  }
}

Medium::~Medium() {
  for (auto &m : members_)
    if (m->fd >= 0) close(m->fd);
  if (trace_) std::fclose(trace_);
}

Member *Medium::add_member(int fd) {
  members_.push_back(std::make_unique<Member>());
  Member *m = members_.back().get();
  m->fd = fd;
  m->serial = next_serial_++;
  if (next_serial_ == 0) next_serial_ = 1;
  m->accepted_ns = host_ns();
  by_serial_[m->serial] = m;
  return m;
}

Member *Medium::by_serial(uint32_t serial) const {
  auto it = by_serial_.find(serial);
  return it == by_serial_.end() ? nullptr : it->second;
}

bool Medium::referenced(const Member *m) const {
  for (auto &l : links_)
    if (l->side[0] == m || l->side[1] == m) return true;
  return false;
}

uint64_t Medium::sweep() {
  uint64_t now = host_ns(), due = 0;
  for (auto &m : members_)
    if (m->state == Member::kJoining && m->id == 0) {
      uint64_t deadline = m->accepted_ns + kJoinTimeoutNs;
      if (now >= deadline)
        remove_member(m.get(), "it did not join in time");
      else if (due == 0 || deadline < due)
        due = deadline;
    }
  // A member that left costs nothing: its record goes once no link names it any more.
  auto gone = [this](const std::unique_ptr<Member> &m) {
    if (m->state != Member::kGone || referenced(m.get())) return false;
    by_serial_.erase(m->serial);
    return true;
  };
  members_.erase(std::remove_if(members_.begin(), members_.end(), gone), members_.end());
  return due;
}

void Medium::remove_member(Member *m, const char *why) {
  if (m->state == Member::kGone) return;
  bool joined = m->state != Member::kJoining || m->id != 0;
  if (m->fd >= 0) close(m->fd);
  m->fd = -1;
  m->out.clear();
  if (joined) trace(frontier_, m, "leave", std::string(",\"why\":\"") + why + "\"");
  m->state = Member::kGone;
  m->adv.reset();
  m->adv_gen++;
  m->scan.reset();
  m->init.reset();
  for (auto &l : links_)
    for (int side = 0; side < 2; side++)
      if (l->side[side] == m) lose_side(l.get(), side);
}

bool Medium::receive(Member *m, const uint8_t *data, size_t len) {
  tw_radio_hdr hdr;
  if (len < sizeof hdr) return false;
  std::memcpy(&hdr, data, sizeof hdr);
  if (hdr.version != TW_RADIO_PROTO_VERSION || hdr.length != len - sizeof hdr) return false;
  const uint8_t *body = data + sizeof hdr;
  if (m->state == Member::kJoining) {
    tw_radio_join join;
    if (hdr.type != TW_RADIO_JOIN || hdr.length != sizeof join || m->id != 0) return false;
    std::memcpy(&join, body, sizeof join);
    if (join.device_id == 0 || by_id(join.device_id)) {
      std::fprintf(stderr, "radiomedium: a second member with device id %#x (or id 0) is turned away\n",
                   join.device_id);
      return false;
    }
    m->id = join.device_id;
    m->realtime = (join.flags & TW_RADIO_JOIN_REALTIME) != 0;
    return true;
  }
  if (hdr.type == TW_RADIO_WAKE) {
    if (hdr.length != 0) return false;
    // A wake that crosses its grant finds the member running: the grant answered it.
    if (m->state == Member::kBlocked) m->target = std::max({m->now, frontier_, realtime() ? paced_now() : 0});
    return true;
  }
  if (m->state != Member::kRunning) return false;
  // A running member speaks at its own time, which never goes back and goes no further than its
  // grant: a time past the grant would move the shared clock for every member. (It may lie before
  // the grant's time: messages delivered to it run at their own times on the way there.)
  if (hdr.time < m->said || hdr.time > m->horizon) {
    std::fprintf(stderr, "radiomedium: member %#x sent a message at a time outside its grant\n", m->id);
    return false;
  }
  m->said = hdr.time;
  Time t = std::max(hdr.time, m->now);
  m->now = t;
  frontier_ = std::max(frontier_, t);
  if (hdr.type == TW_RADIO_REQUEST) {
    tw_radio_request req;
    if (hdr.length != sizeof req) return false;
    std::memcpy(&req, body, sizeof req);
    m->state = Member::kBlocked;
    m->target = req.target >= kClockLimit ? kNever : std::max(req.target, t);
    m->can_wake = (req.flags & TW_RADIO_REQ_CAN_WAKE) != 0;
    return true;
  }
  command(m, hdr.type, t, body, hdr.length);
  return m->state != Member::kGone;
}

Time Medium::effective(const Member &m) const {
  return std::max(std::min(m.target, m.delivery), m.now);
}

Time Medium::next_event() const {
  return events_.empty() ? kNever : events_.begin()->first.first;
}

bool Medium::realtime() const {
  if (!rt_on_) return false;
  for (auto &m : members_)
    if (m->state != Member::kGone && m->state != Member::kJoining && m->realtime) return true;
  return false;
}

Time Medium::paced_now() const {
  return rt_medium_ + (host_ns() - rt_host_ns_) * 64;
}

void Medium::send(Member *m, uint8_t type, Time t, const void *body, uint32_t len) {
  if (m->state == Member::kGone) return;
  std::vector<uint8_t> msg(sizeof(tw_radio_hdr) + len);
  tw_radio_hdr hdr = {type, TW_RADIO_PROTO_VERSION, 0, len, t};
  std::memcpy(msg.data(), &hdr, sizeof hdr);
  if (len) std::memcpy(msg.data() + sizeof hdr, body, len);
  if (type != TW_RADIO_GRANT && type != TW_RADIO_WELCOME && type != TW_RADIO_HANG)
    m->delivery = std::min(m->delivery, t);
  m->out.push_back(std::move(msg));
  flush(m);
}

void Medium::flush(Member *m) {
  while (!m->out.empty()) {
    ssize_t n = ::send(m->fd, m->out.front().data(), m->out.front().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) remove_member(m, "its socket broke");
      return;
    }
    m->out.pop_front();
  }
}

void Medium::welcome(Member *m) {
  // Pacing starts, or starts again after members not paced had the clock alone, from now.
  if (m->realtime && !realtime()) {
    rt_on_ = true;
    rt_medium_ = frontier_;
    rt_host_ns_ = host_ns();
  }
  m->state = Member::kRunning;
  m->now = m->said = m->horizon = frontier_;
  char fields[48];
  std::snprintf(fields, sizeof fields, ",\"realtime\":%s", m->realtime ? "true" : "false");
  trace(frontier_, m, "join", fields);
  send(m, TW_RADIO_WELCOME, frontier_, nullptr, 0);
}

void Medium::grant(Member *m, Time g) {
  Time horizon = next_event();
  for (auto &o : members_)
    if (o.get() != m && o->state == Member::kBlocked) horizon = std::min(horizon, effective(*o));
  // Input from its host may wake any other member, or a new one join, at any moment: the member
  // asks again soon, so that the clock is never held for long. Paced, it runs no further than
  // the host clock without asking, so every idle wait lasts as long on the host as it says.
  horizon = std::min(horizon, g > kNever - kWakeSlice ? kNever : g + kWakeSlice);
  if (realtime()) horizon = std::min(horizon, std::max(g, paced_now()));
  horizon = std::max(horizon, g);
  m->state = Member::kRunning;
  m->now = g;
  m->horizon = horizon;
  m->delivery = kNever;
  frontier_ = std::max(frontier_, g);
  tw_radio_grant body = {horizon};
  send(m, TW_RADIO_GRANT, g, &body, sizeof body);
}

void Medium::hang() {
  trace(frontier_, nullptr, "hang", "");
  for (auto &m : members_)
    if (m->state == Member::kBlocked) {
      send(m.get(), TW_RADIO_HANG, frontier_, nullptr, 0);
      m->state = Member::kRunning; // it ends; its leaving is seen on its socket
    }
}

bool Medium::all_blocked() const {
  for (auto &m : members_)
    if (m->state == Member::kRunning) return false;
  return true;
}

int Medium::step() {
  constexpr unsigned kEventBatch = 4096;
  unsigned events_run = 0;
  for (;;) {
    if (!all_blocked()) return -1;
    if (!started_) {
      unsigned n = 0;
      for (auto &m : members_)
        if (m->state != Member::kGone && m->id != 0) n++;
      if (n < opt_.wait_for) return -1;
      started_ = true;
    }
    Member *joining = nullptr;
    for (auto &m : members_)
      if (m->state == Member::kJoining && m->id != 0 && (!joining || m->id < joining->id)) joining = m.get();
    if (joining) {
      welcome(joining);
      continue;
    }
    Member *best = nullptr;
    bool any = false, can_wake = false;
    for (auto &m : members_) {
      if (m->state != Member::kBlocked) continue;
      any = true;
      can_wake = can_wake || m->can_wake;
      if (!best || effective(*m) < effective(*best) || (effective(*m) == effective(*best) && m->id < best->id))
        best = m.get();
    }
    if (!any) return -1;
    Time m = effective(*best), e = next_event(), next = std::min(m, e);
    if (next == kNever) {
      if (!can_wake) hang();
      return -1;
    }
    bool rt = realtime();
    // Everybody waits for input from their hosts: as on a board alone, time stands still.
    if (m == kNever && can_wake && !rt) return -1;
    if (rt) {
      Time now = paced_now();
      if (next > now) {
        uint64_t ms = (next - now + kMs - 1) / kMs;
        return int(std::min<uint64_t>(ms, 1000));
      }
      // Behind the host by more than a grant's reach: members computed (a board's time stands
      // still while it computes), or a process waited for the host's processor. That host time is
      // not made up, as a board alone does not make it up: running ahead to catch up would cut
      // short the sleeps that follow, on every member.
      if (now - next > kWakeSlice) {
        rt_medium_ = next;
        rt_host_ns_ = host_ns();
      }
    }
    if (e <= m) {
      // The sockets are served between batches of events: toward a far time (a lone advertiser
      // sleeping for hours) the events alone would keep them waiting.
      if (++events_run >= kEventBatch) return 0;
      auto it = events_.begin();
      Event ev = it->second;
      events_.erase(it);
      frontier_ = std::max(frontier_, e);
      run_event(e, ev.kind, ev.id, ev.gen);
      continue;
    }
    // The member runs, and the loop's top ends the step; unless the grant found its socket broken
    // and dropped it (a killed board whose hang-up is not read yet): then the clock goes on here.
    grant(best, m);
  }
}

} // namespace medium
