// The radio medium's wire protocol: one message per datagram on a UNIX seqpacket socket, between
// each board (or scripted peer) and the medium broker (radiomedium). Little-endian, packed.
//
// Every message starts with a header: the type and the medium time it concerns, in the simulator's
// units (1/64 ns, see tw/sim.h): for what a board sends, its current time. The medium answers JOIN
// with WELCOME at the medium time that the board's current time stands for from then on.
//
// Time runs in lock-step: a board that has to wait sends REQUEST with the medium time it wants to
// reach and blocks until GRANT. The medium grants the smallest pending time (boards in order of
// device id on ties, its own radio events first), one board at a time; the GRANT names the time
// reached and a horizon up to which the board may go on without asking, until it sends anything.
// Messages for a board arrive only while it waits, before the GRANT that lets it reach them.
// WAKE asks to run at once (input from the host arrived while waiting).
#pragma once

#include <stdint.h>

#define TW_RADIO_PROTO_VERSION 1
#define TW_RADIO_MAX_DATA 31

enum {
  // board -> medium
  TW_RADIO_JOIN = 1,
  TW_RADIO_REQUEST = 2,
  TW_RADIO_WAKE = 3,
  TW_RADIO_ADV_START = 4,
  TW_RADIO_ADV_STOP = 5,
  TW_RADIO_TX_POWER = 6,
  TW_RADIO_SCAN_START = 7,
  TW_RADIO_SCAN_STOP = 8,
  TW_RADIO_CONN_CREATE = 9,
  TW_RADIO_CONN_CANCEL = 10,
  TW_RADIO_DISCONNECT = 11,
  // medium -> board
  TW_RADIO_WELCOME = 64,
  TW_RADIO_GRANT = 65,
  TW_RADIO_HANG = 66,
  TW_RADIO_ADV_REPORT = 67,
  TW_RADIO_CONNECTED = 68,
  TW_RADIO_DISCONNECTED = 69,
  TW_RADIO_MTU = 70,
};

// JOIN flags.
#define TW_RADIO_JOIN_REALTIME 0x1 // the member is paced to the host clock
// REQUEST flags.
#define TW_RADIO_REQ_CAN_WAKE 0x1 // input from the host may still end the wait

// Advertising kinds.
enum {
  TW_RADIO_ADV_CONNECTABLE = 0,    // connectable and scannable
  TW_RADIO_ADV_SCANNABLE = 1,      // scannable, not connectable
  TW_RADIO_ADV_NONCONNECTABLE = 2, // neither
};

// Roles in CONNECTED.
enum { TW_RADIO_ROLE_CENTRAL = 0, TW_RADIO_ROLE_PERIPHERAL = 1 };

#pragma pack(push, 1)

struct tw_radio_hdr {
  uint8_t type;
  uint8_t version;
  uint16_t reserved;
  uint32_t length; // body bytes after the header
  uint64_t time;
};

struct tw_radio_addr {
  uint8_t type;
  uint8_t val[6]; // least significant first
};

struct tw_radio_join {
  uint32_t device_id;
  uint32_t flags;
};

struct tw_radio_request {
  uint64_t target; // medium time to reach; UINT64_MAX: no time of its own
  uint32_t flags;
};

struct tw_radio_grant {
  uint64_t horizon; // the board may advance to here without asking
};

struct tw_radio_adv_start {
  struct tw_radio_addr addr;
  uint8_t kind;
  uint32_t options;
  uint32_t interval_min; // units of 0.625 ms
  uint32_t interval_max;
  uint8_t ad_len;
  uint8_t sd_len;
  uint8_t ad[TW_RADIO_MAX_DATA];
  uint8_t sd[TW_RADIO_MAX_DATA];
};

struct tw_radio_tx_power {
  uint16_t opcode;
  uint8_t params[4]; // the command's parameters as sent
  int8_t level;      // dBm
};

struct tw_radio_scan_start {
  uint8_t type;
  uint8_t options;
  uint16_t interval; // units of 0.625 ms
  uint16_t window;
  uint16_t timeout; // units of 10 ms
};

struct tw_radio_conn_create {
  uint32_t conn_id; // the board's own name for the attempt
  struct tw_radio_addr peer;
  struct tw_radio_addr own;
  uint32_t options;
  uint16_t scan_interval;
  uint16_t scan_window;
  uint16_t timeout; // units of 10 ms
  uint16_t interval_min;
  uint16_t interval_max;
  uint16_t latency;
  uint16_t supervision_timeout;
};

struct tw_radio_conn_cancel {
  uint32_t conn_id;
};

struct tw_radio_disconnect {
  uint32_t link;
  uint8_t reason;
};

struct tw_radio_adv_report {
  struct tw_radio_addr addr;
  int8_t rssi;
  uint16_t adv_props;
  uint8_t len;
  uint8_t data[TW_RADIO_MAX_DATA];
};

struct tw_radio_connected {
  uint32_t link;
  uint32_t conn_id; // the central's conn_id; 0 for the peripheral
  uint8_t role;
  struct tw_radio_addr peer;
  uint16_t interval; // units of 1.25 ms
  uint16_t latency;
  uint16_t timeout; // units of 10 ms
  uint16_t mtu;
};

struct tw_radio_disconnected {
  uint32_t link;
  uint8_t reason;
};

struct tw_radio_mtu {
  uint32_t link;
  uint16_t mtu;
};

#pragma pack(pop)

#define TW_RADIO_MAX_MESSAGE (sizeof(struct tw_radio_hdr) + sizeof(struct tw_radio_adv_start))
