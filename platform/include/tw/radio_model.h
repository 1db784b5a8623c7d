// The board's radio. Alone it carries nothing: what the host sends goes nowhere and nothing is
// heard. Joined to a radio medium (--bt-medium=PATH, a radiomedium broker) it carries the host's
// messages to the medium and the medium's to the host, and the board's clock runs in lock-step
// with the other members (see tw/radio_proto.h).
//
// Messages for the host are handed over at their time from the radio's interrupt line, never
// while interrupts are masked: the handler takes them with tw_radio_receive.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <tw/radio_proto.h>
#include <tw/sim.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TW_IRQ_RADIO TW_IRQ_FIRST_FREE

// A message of the board's own radio: the medium went away (no body).
#define TW_RADIO_LOST 127

struct tw_radio_msg {
  uint8_t type;
  uint32_t len;
  uint8_t body[sizeof(struct tw_radio_adv_start)];
};

// Sends a message to the medium, stamped with the board's current time; alone it goes nowhere.
void tw_radio_send(uint8_t type, const void *body, uint32_t len);

// The host's handler of the radio interrupt.
void tw_radio_set_handler(void (*handler)(void));
// The oldest message that is due, copied out; false when none is.
bool tw_radio_receive(struct tw_radio_msg *out);
// Raises the radio's interrupt line (the host's own timed work runs from it too).
void tw_radio_raise(void);

// Joins the medium at path: 0, or -1 after a message on the console.
int tw_radio_attach(const char *path, uint32_t device_id);
// Leaves the medium as if it had gone away.
void tw_radio_detach(void);

// Tests: hands the host a message as if the medium had sent it for local time when; and a tap
// that sees every message the host sends (also when alone).
void tw_radio_inject(uint8_t type, const void *body, uint32_t len, tw_time_t when);
void tw_radio_set_tap(void (*tap)(uint8_t type, const void *body, uint32_t len));

#ifdef __cplusplus
}
#endif
