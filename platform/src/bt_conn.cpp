// Connections through the host stand-in: a small pool of connection records with reference
// counts, creation as a central with the host's initiation time-out, links made to our
// advertisement as a peripheral, disconnection, and the callbacks of the connection-callback
// area. While a link is up the host holds one reference of its own.
#include <zephyr/bluetooth/conn.h>
#include <zephyr/bluetooth/gatt.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/util.h>

#include <errno.h>
#include <string.h>

#include "bt_internal.h"

extern "C" {
extern const bt_conn_cb __start_tw_bt_conn_cbs[] __attribute__((weak));
extern const bt_conn_cb __stop_tw_bt_conn_cbs[] __attribute__((weak));
}

struct bt_conn {
  uint8_t ref; // 0: the record is free
  bt_conn_state state;
  uint8_t role;
  uint32_t id;   // the attempt's name towards the medium
  uint32_t link; // the medium's link, 0 before it exists
  bt_addr_le_t peer;
  uint16_t timeout; // supervision time-out, units of 10 ms
  uint16_t mtu;
  tw_sim_event timer; // initiation time-out; supervision time-out once the medium has gone
  bool timer_due;
};

namespace {

constexpr uint16_t kDefaultInitiationTimeout = 300; // units of 10 ms
constexpr tw_time_t kUnit10ms = 10 * TW_TIME_PER_MS;

// Two links, and room for records that references keep past the end of theirs.
bt_conn conns_[4]; // across runs; bt_conn_reset restores them
uint32_t next_id_; // across runs; bt_conn_reset restores it

void timer_fire(tw_sim_event *ev) {
  bt_conn *c = CONTAINER_OF(ev, bt_conn, timer);
  c->timer_due = true;
  tw_radio_raise();
}

void start_timer(bt_conn *c, uint16_t units) {
  c->timer.fire = timer_fire;
  c->timer_due = false;
  tw_sim_schedule(&c->timer, tw_sim_now() + units * kUnit10ms);
}

void stop_timer(bt_conn *c) {
  tw_sim_cancel(&c->timer);
  c->timer_due = false;
}

template <typename F>
void each_callback(F &&f) {
  for (const bt_conn_cb *cb = __start_tw_bt_conn_cbs; cb && cb < __stop_tw_bt_conn_cbs; cb++) f(*cb);
}

void notify_connected(bt_conn *c, uint8_t err) {
  each_callback([&](const bt_conn_cb &cb) {
    if (cb.connected) cb.connected(c, err);
  });
}

// The attempt ended without a link: the connected callbacks hear why, and the host lets go.
void end_attempt(bt_conn *c, uint8_t err) {
  stop_timer(c);
  c->state = BT_CONN_STATE_DISCONNECTED;
  tw_radio_conn_cancel msg = {c->id};
  tw_radio_send(TW_RADIO_CONN_CANCEL, &msg, sizeof msg);
  notify_connected(c, err);
  bt_conn_unref(c);
}

void end_link(bt_conn *c, uint8_t reason) {
  stop_timer(c);
  c->state = BT_CONN_STATE_DISCONNECTED;
  each_callback([&](const bt_conn_cb &cb) {
    if (cb.disconnected) cb.disconnected(c, reason);
  });
  bt_conn_unref(c);
}

bool linked(const bt_conn *c) {
  return c->ref && (c->state == BT_CONN_STATE_CONNECTED || c->state == BT_CONN_STATE_DISCONNECTING);
}

bt_conn *by_link(uint32_t link) {
  for (bt_conn &c : conns_)
    if (linked(&c) && c.link == link) return &c;
  return nullptr;
}

bt_conn *attempt(uint32_t id) {
  for (bt_conn &c : conns_)
    if (c.ref && c.state == BT_CONN_STATE_CONNECTING && (id == 0 || c.id == id)) return &c;
  return nullptr;
}

bt_conn *free_record() {
  for (bt_conn &c : conns_)
    if (!c.ref) {
      c = bt_conn{};
      return &c;
    }
  return nullptr;
}

void refuse_link(uint32_t link) {
  tw_radio_disconnect msg = {link, BT_HOST_ERR_REMOTE_USER_TERM};
  tw_radio_send(TW_RADIO_DISCONNECT, &msg, sizeof msg);
}

void connected(const tw_radio_connected &m) {
  bt_conn *c;
  if (m.role == TW_RADIO_ROLE_CENTRAL) {
    c = attempt(m.conn_id);
    if (!c) {
      refuse_link(m.link); // an attempt given up already
      return;
    }
    stop_timer(c);
  } else {
    c = bt_conn_links() < BT_HOST_MAX_LINKS ? free_record() : nullptr;
    if (!c) {
      refuse_link(m.link);
      return;
    }
    c->ref = 1;
    c->role = TW_RADIO_ROLE_PERIPHERAL;
    bt_adv_ended_by_connection();
  }
  c->state = BT_CONN_STATE_CONNECTED;
  c->link = m.link;
  bt_host_addr_from_radio(&m.peer, &c->peer);
  c->timeout = m.timeout;
  c->mtu = m.mtu;
  notify_connected(c, 0);
}

// Without the medium nothing reaches the peer any more: each link ends at its supervision
// time-out, as a link whose peer went silent.
void medium_lost() {
  for (bt_conn &c : conns_)
    if (linked(&c)) start_timer(&c, c.timeout);
}

} // namespace

int bt_conn_links() {
  int n = 0;
  for (bt_conn &c : conns_)
    if (linked(&c)) n++;
  return n;
}

void bt_conn_message(const tw_radio_msg *msg) {
  switch (msg->type) {
    case TW_RADIO_CONNECTED: {
      tw_radio_connected m;
      if (msg->len < sizeof m) return;
      memcpy(&m, msg->body, sizeof m);
      connected(m);
      break;
    }
    case TW_RADIO_DISCONNECTED: {
      tw_radio_disconnected m;
      if (msg->len < sizeof m) return;
      memcpy(&m, msg->body, sizeof m);
      if (bt_conn *c = by_link(m.link)) end_link(c, m.reason);
      break;
    }
    case TW_RADIO_MTU: {
      tw_radio_mtu m;
      if (msg->len < sizeof m) return;
      memcpy(&m, msg->body, sizeof m);
      if (bt_conn *c = by_link(m.link)) c->mtu = m.mtu;
      break;
    }
    case TW_RADIO_LOST: medium_lost(); break;
    default: break;
  }
}

void bt_conn_run_timers() {
  for (bt_conn &c : conns_) {
    if (!c.ref || !c.timer_due) continue;
    c.timer_due = false;
    if (c.state == BT_CONN_STATE_CONNECTING)
      end_attempt(&c, BT_HOST_ERR_UNKNOWN_CONN_ID);
    else if (linked(&c))
      end_link(&c, BT_HOST_ERR_CONN_TIMEOUT);
  }
}

void bt_conn_reset() {
  for (bt_conn &c : conns_) {
    tw_sim_cancel(&c.timer);
    c = bt_conn{};
  }
  next_id_ = 0;
}

extern "C" {

int bt_conn_le_create(const bt_addr_le_t *peer, const bt_conn_le_create_param *create_param,
                      const bt_le_conn_param *conn_param, bt_conn **conn) {
  if (!bt_host_ready()) return -EAGAIN;
  if (!peer || !create_param || !conn_param || !conn) return -EINVAL;
  if (bt_scan_active()) return -EAGAIN;
  if (attempt(0)) return -EALREADY;
  for (bt_conn &c : conns_)
    if (linked(&c) && bt_addr_le_eq(&c.peer, peer)) return -EINVAL;
  const bt_conn_le_create_param &cp = *create_param;
  if (cp.interval < 4 || cp.interval > 0x4000 || cp.window < 4 || cp.window > cp.interval) return -EINVAL;
  const bt_le_conn_param &p = *conn_param;
  if (p.interval_min < 6 || p.interval_max > 3200 || p.interval_min > p.interval_max || p.latency > 499 ||
      p.timeout < 10 || p.timeout > 3200 || uint32_t(p.timeout) * 4 <= (1u + p.latency) * p.interval_max)
    return -EINVAL;
  if (bt_conn_links() >= BT_HOST_MAX_LINKS) return -ENOMEM;
  bt_conn *c = free_record();
  if (!c) return -ENOMEM;
  c->ref = 2; // the host's and the caller's
  c->state = BT_CONN_STATE_CONNECTING;
  c->role = TW_RADIO_ROLE_CENTRAL;
  c->id = ++next_id_;
  c->peer = *peer;
  tw_radio_conn_create msg = {};
  msg.conn_id = c->id;
  bt_host_addr_to_radio(peer, &msg.peer);
  bt_host_own_addr(&msg.own);
  msg.options = cp.options;
  msg.scan_interval = cp.interval;
  msg.scan_window = cp.window;
  msg.timeout = cp.timeout;
  msg.interval_min = p.interval_min;
  msg.interval_max = p.interval_max;
  msg.latency = p.latency;
  msg.supervision_timeout = p.timeout;
  tw_radio_send(TW_RADIO_CONN_CREATE, &msg, sizeof msg);
  start_timer(c, cp.timeout ? cp.timeout : kDefaultInitiationTimeout);
  *conn = c;
  return 0;
}

int bt_conn_get_info(const bt_conn *conn, bt_conn_info *info) {
  if (!conn || !info || !conn->ref) return -EINVAL;
  info->state = conn->state;
  return 0;
}

bt_conn *bt_conn_ref(bt_conn *conn) {
  if (!conn || !conn->ref) return nullptr;
  conn->ref++;
  return conn;
}

void bt_conn_unref(bt_conn *conn) {
  if (!conn || !conn->ref) {
    printk("bt: a connection reference was given back twice\n");
    return;
  }
  if (--conn->ref == 0) tw_sim_cancel(&conn->timer);
}

int bt_conn_disconnect(bt_conn *conn, uint8_t reason) {
  if (!conn || !conn->ref) return -EINVAL;
  if (conn->state == BT_CONN_STATE_CONNECTING) {
    end_attempt(conn, BT_HOST_ERR_UNKNOWN_CONN_ID);
    return 0;
  }
  if (conn->state != BT_CONN_STATE_CONNECTED) return -ENOTCONN;
  conn->state = BT_CONN_STATE_DISCONNECTING;
  tw_radio_disconnect msg = {conn->link, reason};
  tw_radio_send(TW_RADIO_DISCONNECT, &msg, sizeof msg);
  return 0;
}

uint16_t bt_gatt_get_mtu(bt_conn *conn) {
  return conn && linked(conn) ? conn->mtu : 0;
}

} // extern "C"
