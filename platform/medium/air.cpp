// The air between the members: what each sends starts or ends an advertisement, a scan, an
// attempt to connect or a link, and the medium's own events carry the packets.
#include <algorithm>
#include <cstring>

#include "medium.h"

namespace medium {

namespace {

enum { kAdvEvent, kLinkEvent };
enum { kCentral, kPeripheral };

constexpr uint16_t kPropConnectable = 0x01, kPropScannable = 0x02, kPropScanResponse = 0x08;
constexpr uint8_t kReasonConnTimeout = 0x08, kReasonLocalHost = 0x16;
constexpr Time kScanResponseGap = 500 * kUs;
constexpr Time kConnectGap = 1250 * kUs;
constexpr Time kAdvUnit = 625 * kUs;   // advertising and scan intervals, 0.625 ms
constexpr Time kConnUnit = 1250 * kUs; // connection intervals, 1.25 ms
constexpr int kMaxLinks = 2;

// The ranges a controller accepts (units as in tw/radio_proto.h).
bool adv_interval_ok(uint32_t lo, uint32_t hi) {
  // In units of 0.625 ms: 0x20 is 20 ms and 0x4000 is 10.24 s.
  return lo >= 0x20 && hi <= 0x4000 && lo <= hi;
}

bool scan_ok(uint16_t interval, uint16_t window) {
  // The least value, 4, is 2.5 ms. A window as long as the interval means scanning without a
  // break.
  return interval >= 4 && interval <= 0x4000 && window >= 4 && window <= interval;
}

// Link parameters: interval 7.5 ms to 4 s, latency below 500 events, supervision time-out 100 ms
// to 32 s and longer than two intervals of the latency's events.
bool link_ok(const tw_radio_conn_create &c) {
  // The time-out counts 10 ms and the interval 1.25 ms, so "longer than two intervals" becomes a
  // factor of 4. With interval 40 (50 ms) and latency 4 the product is 200, and 51 (510 ms) is the
  // least time-out accepted. interval_max is the one tested because connect() runs the link at it.
  return scan_ok(c.scan_interval, c.scan_window) && c.interval_min >= 6 && c.interval_max <= 3200 &&
         c.interval_min <= c.interval_max && c.latency <= 499 && c.supervision_timeout >= 10 &&
         c.supervision_timeout <= 3200 && uint32_t(c.supervision_timeout) * 4 > (1u + c.latency) * c.interval_max;
}

Addr addr_of(const tw_radio_addr &a) {
  Addr r;
  r.type = a.type;
  std::memcpy(r.val, a.val, 6);
  return r;
}

tw_radio_addr radio_addr(const Addr &a) {
  tw_radio_addr r;
  r.type = a.type;
  std::memcpy(r.val, a.val, 6);
  return r;
}

std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string addr_fields(const char *name, const Addr &a) {
  return std::string(",\"") + name + "\":\"" + addr_text(a) + "\",\"" + name + "_type\":" + std::to_string(a.type);
}

std::string num(const char *name, long long v) {
  return std::string(",\"") + name + "\":" + std::to_string(v);
}

} // namespace

bool Addr::operator==(const Addr &o) const {
  return type == o.type && std::memcmp(val, o.val, 6) == 0;
}
bool Addr::operator<(const Addr &o) const {
  // The same fields as in operator== decide, so two addresses are equal exactly when neither sorts
  // before the other.
  if (type != o.type) return type < o.type;
  return std::memcmp(val, o.val, 6) < 0;
}

std::string addr_text(const Addr &a) {
  char s[18];
  // val holds the lowest byte first and the text shows the highest first. 17 characters and the
  // final zero fill the buffer.
  std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", a.val[5], a.val[4], a.val[3], a.val[2], a.val[1],
                a.val[0]);
  return s;
}

uint64_t Medium::random() {
  // Each call moves the state by a fixed step and then mixes a copy of it. Runs with one seed
  // repeat only while the draws come in the same order, so an added or moved call changes all the
  // draws after it.
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool Medium::dropped() {
  // The top 53 bits make a number from 0 to just under 1, so a drop of 1 loses every packet. With
  // a drop of 0 nothing is drawn, and the advertising delays keep the whole random sequence to
  // themselves.
  return opt_.drop > 0 && double(random() >> 11) * 0x1.0p-53 < opt_.drop;
}

// Each advertising event comes a random 0 to 10 ms after its interval.
Time Medium::adv_delay() {
  return random() % (10 * kMs);
}

Member *Medium::by_id(uint32_t id) const {
  // Members that are gone may still be in the list until sweep() erases them. Skipping them lets a
  // new member take the same id.
  for (auto &m : members_)
    if (m->id == id && m->state != Member::kGone) return m.get();
  return nullptr;
}

int Medium::rssi(const Member &from, const Member &to) const {
  // The smaller id comes first, as control() stores the pair, so the loss is the same in both
  // directions.
  auto key = std::minmax(from.id, to.id);
  auto it = path_loss_.find({key.first, key.second});
  int loss = it == path_loss_.end() ? opt_.path_loss : it->second;
  // The clamp keeps the result within the int8_t that report() casts it to. A power of 0 with a
  // loss of 40 gives -40.
  return std::clamp(int(from.tx_power) - loss, -127, 20);
}

bool Medium::window_open(const Scan &s, Time t) const {
  Time interval = s.interval * kAdvUnit, window = s.window * kAdvUnit;
  // Windows count from the start of the scan: with interval 160 (100 ms) and window 80 (50 ms) the
  // scanner hears the first 50 ms of each 100.
  return window >= interval || (t - s.start) % interval < window;
}

void Medium::schedule(Time t, int kind, uint32_t id, uint64_t gen) {
  // The sequence number keeps events of the same instant apart and runs them in the order they
  // were scheduled.
  events_.emplace(std::make_pair(t, event_seq_++), Event{kind, id, gen});
}

void Medium::report(Time t, Member *to, const Member &from, uint16_t props, const std::vector<uint8_t> &data) {
  // The caller must have checked that the receiver is scanning.
  Scan &s = *to->scan;
  int kind = (props & kPropScanResponse) ? 1 : 0;
  // With this option an address is reported once per scan for its advertisement and once for its
  // scan response, which has a kind of its own.
  if (s.options & 1) {
    if (!s.seen.insert({from.adv->addr, kind}).second) return;
  }
  tw_radio_adv_report r = {};
  r.addr = radio_addr(from.adv->addr);
  r.rssi = int8_t(rssi(from, *to));
  r.adv_props = props;
  r.len = uint8_t(std::min<size_t>(data.size(), TW_RADIO_MAX_DATA));
  if (r.len) std::memcpy(r.data, data.data(), r.len);
  send(to, TW_RADIO_ADV_REPORT, t + opt_.delay, &r, sizeof r);
}

void Medium::command(Member *m, uint8_t type, Time t, const uint8_t *body, uint32_t len) {
  // A case that accepts its message returns. A break leads to the end of the function, where the
  // member is removed, so a wrong length, a value out of range and an unknown type all end the
  // same way. receive() then sees the member gone.
  switch (type) {
    case TW_RADIO_ADV_START: {
      tw_radio_adv_start a;
      if (len != sizeof a) break;
      std::memcpy(&a, body, sizeof a);
      if (a.ad_len > TW_RADIO_MAX_DATA || a.sd_len > TW_RADIO_MAX_DATA || a.kind > TW_RADIO_ADV_NONCONNECTABLE ||
          !adv_interval_ok(a.interval_min, a.interval_max))
        break;
      Advert adv;
      adv.addr = addr_of(a.addr);
      adv.kind = a.kind;
      adv.options = a.options;
      adv.interval_min = a.interval_min;
      adv.interval_max = a.interval_max;
      adv.ad.assign(a.ad, a.ad + a.ad_len);
      adv.sd.assign(a.sd, a.sd + a.sd_len);
      m->adv = adv;
      // An event still queued for the earlier advertisement carries the old generation and is
      // ignored by run_event(). Without this, a restart would leave two chains of events running.
      m->adv_gen++;
      trace(t, m, "adv_start",
            addr_fields("addr", adv.addr) + num("kind", a.kind) + num("options", a.options) +
                num("interval_min", a.interval_min) + num("interval_max", a.interval_max) + ",\"ad\":\"" +
                hex(a.ad, a.ad_len) + "\",\"sd\":\"" + hex(a.sd, a.sd_len) + "\"");
      schedule(t + adv_delay(), kAdvEvent, m->serial, m->adv_gen);
      return;
    }
    case TW_RADIO_ADV_STOP:
      if (len != 0) break;
      if (m->adv) trace(t, m, "adv_stop", "");
      m->adv.reset();
      m->adv_gen++;
      return;
    case TW_RADIO_TX_POWER: {
      tw_radio_tx_power p;
      if (len != sizeof p) break;
      std::memcpy(&p, body, sizeof p);
      m->tx_power = p.level;
      char op[8];
      std::snprintf(op, sizeof op, "%#06x", p.opcode);
      trace(t, m, "tx_power",
            std::string(",\"opcode\":\"") + op + "\",\"params\":\"" + hex(p.params, 4) + "\"" + num("level", p.level));
      return;
    }
    case TW_RADIO_SCAN_START: {
      tw_radio_scan_start s;
      if (len != sizeof s) break;
      std::memcpy(&s, body, sizeof s);
      if (s.type > 1 || !scan_ok(s.interval, s.window)) break;
      Scan scan;
      scan.type = s.type;
      scan.options = s.options;
      scan.interval = s.interval;
      scan.window = s.window;
      scan.timeout = s.timeout;
      scan.start = t;
      // The scan is replaced whole: the addresses already seen are forgotten and the windows count
      // from now.
      m->scan = scan;
      trace(t, m, "scan_start",
            num("type", s.type) + num("options", s.options) + num("interval", s.interval) + num("window", s.window) +
                num("timeout", s.timeout));
      return;
    }
    case TW_RADIO_SCAN_STOP:
      if (len != 0) break;
      if (m->scan) trace(t, m, "scan_stop", "");
      m->scan.reset();
      return;
    case TW_RADIO_CONN_CREATE: {
      Initiator init;
      if (len != sizeof init.create) break;
      std::memcpy(&init.create, body, sizeof init.create);
      const tw_radio_conn_create &c = init.create;
      if (!link_ok(c)) break;
      m->init = init;
      trace(t, m, "conn_create",
            addr_fields("peer", addr_of(c.peer)) + num("options", c.options) + num("scan_interval", c.scan_interval) +
                num("scan_window", c.scan_window) + num("timeout", c.timeout) + num("interval_min", c.interval_min) +
                num("interval_max", c.interval_max) + num("latency", c.latency) +
                num("supervision_timeout", c.supervision_timeout));
      return;
    }
    case TW_RADIO_CONN_CANCEL: {
      tw_radio_conn_cancel c;
      if (len != sizeof c) break;
      std::memcpy(&c, body, sizeof c);
      // An id that does not match is ignored, not punished: the attempt may have become a link
      // while the cancel was on its way.
      if (m->init && m->init->create.conn_id == c.conn_id) {
        m->init.reset();
        trace(t, m, "conn_cancel", "");
      }
      return;
    }
    case TW_RADIO_DISCONNECT: {
      tw_radio_disconnect d;
      if (len != sizeof d) break;
      std::memcpy(&d, body, sizeof d);
      for (auto &l : links_)
        for (int side = 0; side < 2; side++)
          if (l->id == d.link && l->side[side] == m && l->alive[side] && l->term[side] < 0) {
            // Only the reason is noted here, and the first one stands, since a negative term means
            // that none was given. The side stays alive until link_event() gets the packet across
            // or the link times out.
            l->term[side] = d.reason;
            trace(t, m, "disconnect", num("link", l->id) + num("reason", d.reason));
          }
      return;
    }
    default: break;
  }
  std::fprintf(stderr, "radiomedium: member %#x sent a message the medium does not know (type %u, %u bytes)\n", m->id,
               type, len);
  remove_member(m, "it broke the protocol");
}

void Medium::run_event(Time t, int kind, uint32_t id, uint64_t gen) {
  if (kind == kAdvEvent) {
    // By the connection's serial: a member that left takes its events with it, also when another
    // joins under its device id.
    Member *a = by_serial(id);
    if (a && a->adv && a->adv_gen == gen) adv_event(t, a);
    return;
  }
  for (auto &l : links_)
    if (l->id == id) {
      link_event(t, l.get());
      // Leave the loop at once: link_event() may have erased this link from the list being walked.
      return;
    }
}

void Medium::adv_event(Time t, Member *a) {
  const Advert &adv = *a->adv;
  Member *initiator = nullptr;
  // A frozen advertiser sends nothing, but its next event is still scheduled below, so a thaw
  // needs no restart.
  if (!a->frozen) {
    uint16_t props = adv.kind == TW_RADIO_ADV_CONNECTABLE ? kPropConnectable | kPropScannable
                     : adv.kind == TW_RADIO_ADV_SCANNABLE ? kPropScannable
                                                          : 0;
    std::vector<Member *> order;
    for (auto &m : members_)
      if (m.get() != a && m->state != Member::kGone && m->state != Member::kJoining && !m->frozen)
        order.push_back(m.get());
    // Going by id keeps the order of the random draws, and the choice among several initiators,
    // independent of the order in which members connected.
    std::sort(order.begin(), order.end(), [](Member *x, Member *y) { return x->id < y->id; });
    for (Member *b : order) {
      if (b->scan && window_open(*b->scan, t) && !dropped()) {
        report(t, b, *a, props, adv.ad);
        // The two draws stand for the scan request and its response: at a drop of 0.1 the response
        // arrives 81 times in 100. The scan is tested again because sending the first report may
        // have found a broken socket and removed the member.
        if (b->scan && b->scan->type == 1 && (props & kPropScannable) && !dropped() && !dropped())
          report(t + kScanResponseGap, b, *a, props | kPropScanResponse, adv.sd);
      }
      // The first initiator by id wins and the others keep trying. Both ends need a free link.
      if (!initiator && b->init && adv.kind == TW_RADIO_ADV_CONNECTABLE && addr_of(b->init->create.peer) == adv.addr &&
          a->links < kMaxLinks && b->links < kMaxLinks && !dropped())
        initiator = b;
    }
  }
  if (initiator) {
    // connect() destroys the advertisement that adv refers to, so nothing may use it after this
    // call, and no further event is scheduled.
    connect(t, initiator, a);
    return;
  }
  // Never at the instant this one fires: the clock could not move past it.
  Time interval = std::max<Time>(Time(adv.interval_min) * kAdvUnit, 1);
  // An interval_min of 160 gives 100 ms plus the random delay.
  schedule(t + interval + adv_delay(), kAdvEvent, a->serial, a->adv_gen);
}

void Medium::connect(Time t, Member *central, Member *peripheral) {
  // This must be a copy, as the next line destroys the original.
  const tw_radio_conn_create c = central->init->create;
  central->init.reset();
  peripheral->adv.reset();
  peripheral->adv_gen++;
  auto link = std::make_unique<Link>();
  Link *l = link.get();
  l->id = next_link_++;
  l->side[kCentral] = central;
  l->side[kPeripheral] = peripheral;
  l->conn_id = c.conn_id;
  l->interval = c.interval_max;
  l->latency = c.latency;
  l->timeout = c.supervision_timeout;
  auto key = std::minmax(central->id, peripheral->id);
  auto mtu = mtu_.find({key.first, key.second});
  l->mtu = mtu == mtu_.end() ? opt_.att_mtu : mtu->second;
  Time at = t + kConnectGap;
  // Both supervision times count from the connection itself, before any packet was heard.
  l->last_rx[0] = l->last_rx[1] = at;
  central->links++;
  peripheral->links++;
  // The link must be listed and counted before anything is sent: a send that finds a broken socket
  // removes the member, and remove_member() finds its links through this list.
  links_.push_back(std::move(link));
  trace(at, central, "connected",
        num("link", l->id) + num("central", central->id) + num("peripheral", peripheral->id) +
            num("interval", l->interval) + num("latency", l->latency) + num("timeout", l->timeout) +
            num("mtu", l->mtu));
  for (int side = 0; side < 2; side++) {
    tw_radio_connected msg = {};
    msg.link = l->id;
    // Only the central asked for the connection, so only it has an id to match.
    msg.conn_id = side == kCentral ? c.conn_id : 0;
    msg.role = uint8_t(side == kCentral ? TW_RADIO_ROLE_CENTRAL : TW_RADIO_ROLE_PERIPHERAL);
    msg.peer = side == kCentral ? c.peer : c.own;
    msg.interval = l->interval;
    msg.latency = l->latency;
    msg.timeout = l->timeout;
    msg.mtu = l->mtu;
    send(l->side[side], TW_RADIO_CONNECTED, at + opt_.delay, &msg, sizeof msg);
  }
  // The first event comes one interval after the connection: 24 units are 30 ms.
  schedule(at + Time(l->interval) * kConnUnit, kLinkEvent, l->id, 0);
}

void Medium::end_side(Time t, Link *l, int side, uint8_t reason) {
  // A side ends once, so its member's link count drops once.
  if (!l->alive[side]) return;
  l->alive[side] = false;
  Member *m = l->side[side];
  m->links--;
  trace(t, m, "disconnected", num("link", l->id) + num("reason", reason));
  tw_radio_disconnected msg = {l->id, reason};
  // The side is already marked dead here, so if this send removes the member, lose_side() does not
  // count the link down again.
  send(m, TW_RADIO_DISCONNECTED, t + opt_.delay, &msg, sizeof msg);
}

// A side whose member left: it says nothing more, and the other side times out.
void Medium::lose_side(Link *l, int side) {
  if (!l->alive[side]) return;
  // The link stays listed while the other side lives, and this keeps the lost member's record too,
  // which l->side still points to.
  l->alive[side] = false;
  l->side[side]->links--;
}

void Medium::link_event(Time t, Link *l) {
  Member *c = l->side[kCentral], *p = l->side[kPeripheral];
  // Over a cut link or with a frozen end no packet passes, so last_rx stands still and the
  // time-out below ends the sides.
  bool air = !l->cut && !c->frozen && !p->frozen;
  if (air && l->alive[kCentral] && l->alive[kPeripheral] && !dropped()) {
    // The central speaks first, and the peripheral answers only what it heard, so a lost first
    // packet silences both directions for this event.
    l->last_rx[kPeripheral] = t;
    if (l->term[kCentral] >= 0) {
      // The other side gets the reason that was given, and the one that asked gets the local-host
      // reason.
      end_side(t, l, kPeripheral, uint8_t(l->term[kCentral]));
      end_side(t, l, kCentral, kReasonLocalHost);
    } else if (!dropped()) {
      l->last_rx[kCentral] = t;
      // The peripheral's wish to disconnect travels in its answer, so it needs both packets of one
      // event to get through.
      if (l->term[kPeripheral] >= 0) {
        end_side(t, l, kCentral, uint8_t(l->term[kPeripheral]));
        end_side(t, l, kPeripheral, kReasonLocalHost);
      }
    }
  }
  // The time-out counts 10 ms units: 400 is 4 s.
  Time timeout = Time(l->timeout) * 10 * kMs;
  for (int side = 0; side < 2; side++)
    if (l->alive[side] && t - l->last_rx[side] >= timeout) end_side(t, l, side, kReasonConnTimeout);
  if (!l->alive[kCentral] && !l->alive[kPeripheral]) {
    // This frees the link. l must not be used afterwards, and no further event may be scheduled
    // for it.
    links_.erase(std::find_if(links_.begin(), links_.end(), [l](auto &x) { return x.get() == l; }));
    return;
  }
  // Each link has one event queued at a time, and each event queues the next.
  schedule(t + std::max<Time>(Time(l->interval) * kConnUnit, 1), kLinkEvent, l->id, 0);
}

} // namespace medium
