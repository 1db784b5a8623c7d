// The random source and the device id.
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/random/random.h>

#include <tw/board.h>
#include <tw/entropy_model.h>
#include <tw/sim.h>

#include "board_internal.h"

namespace {

uint64_t state_ = TW_DEFAULT_SEED;   // across runs; tw_entropy_model_reset restores it
int rand_err_;                       // across runs; tw_entropy_model_reset restores it
uint32_t id_ = TW_DEFAULT_DEVICE_ID; // across runs; tw_entropy_model_reset restores it
int id_err_;                         // across runs; tw_entropy_model_reset restores it

uint64_t next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

} // namespace

uint32_t tw_board_seed = TW_DEFAULT_SEED;           // across runs: set once from the command line
uint32_t tw_board_device_id = TW_DEFAULT_DEVICE_ID; // across runs: set once from the command line

void tw_entropy_model_reset() {
  state_ = tw_board_seed;
  rand_err_ = 0;
  id_ = tw_board_device_id;
  id_err_ = 0;
}
TW_MODEL_RESET(tw_entropy_model_reset);

extern "C" {

void sys_rand_get(void *dst, size_t len) {
  uint8_t *p = static_cast<uint8_t *>(dst);
  while (len > 0) {
    uint64_t v = next();
    for (int i = 0; i < 8 && len > 0; i++, len--) {
      *p++ = uint8_t(v);
      v >>= 8;
    }
  }
}

int sys_csrand_get(void *dst, size_t len) {
  if (rand_err_) return rand_err_;
  sys_rand_get(dst, len);
  return 0;
}

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
  if (id_err_) return id_err_;
  size_t n = length < 4 ? length : 4;
  for (size_t i = 0; i < n; i++) buffer[i] = uint8_t(id_ >> (24 - 8 * i));
  return ssize_t(n);
}

void tw_entropy_set_seed(uint32_t seed) {
  state_ = seed;
}
void tw_entropy_fail(int err) {
  rand_err_ = err;
}
void tw_hwinfo_set_id(uint32_t id) {
  id_ = id;
}
void tw_hwinfo_fail(int err) {
  id_err_ = err;
}

} // extern "C"
