// Control commands, one line each, from the control socket: the faults and settings of the air.
//   drop P | delay US | pathloss [A B] DB | mtu A B N | cut A B | freeze A | thaw A | time | members
#include <cstdlib>
#include <sstream>

#include "medium.h"

namespace medium {

namespace {

bool parse_id(const std::string &s, uint32_t *id) {
  char *end;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  // Base 0 above takes decimal, 0x and leading-zero octal, so 0x10 is 16 and 010 is 8. Zero is
  // refused, as it marks a member that has not joined.
  if (s.empty() || *end || v == 0 || v > 0xFFFFFFFFul) return false;
  *id = uint32_t(v);
  return true;
}

bool parse_num(const std::string &s, double *v) {
  char *end;
  *v = std::strtod(s.c_str(), &end);
  // The last test refuses "nan", which is not equal to itself. Infinities pass here and fail the
  // callers' range checks.
  return !s.empty() && !*end && *v == *v;
}

} // namespace

std::string Medium::control(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  if (w.empty()) return "error: empty command";
  const std::string &cmd = w[0];
  uint32_t a = 0, b = 0;
  double v = 0;
  auto pair_of = [](uint32_t x, uint32_t y) { return std::make_pair(std::min(x, y), std::max(x, y)); };
  // Each branch tests the word count, the values and their ranges before it changes anything. A
  // command that fails its tests falls through to the error at the end.
  if (cmd == "drop" && w.size() == 2 && parse_num(w[1], &v) && v >= 0 && v <= 1) {
    opt_.drop = v;
  } else if (cmd == "delay" && w.size() == 2 && parse_num(w[1], &v) && v >= 0 && v <= 1e9) {
    // Fractions are cut off: 2.7 gives 2 microseconds.
    opt_.delay = Time(v) * kUs;
  } else if (cmd == "pathloss" && w.size() == 2 && parse_num(w[1], &v) && v >= -200 && v <= 300) {
    opt_.path_loss = int(v);
  } else if (cmd == "pathloss" && w.size() == 4 && parse_id(w[1], &a) && parse_id(w[2], &b) && parse_num(w[3], &v) &&
             v >= -200 && v <= 300) {
    // Stored with the smaller id first, so "pathloss 2 1 60" and "pathloss 1 2 60" set the same
    // entry.
    path_loss_[pair_of(a, b)] = int(v);
  } else if (cmd == "mtu" && w.size() == 4 && parse_id(w[1], &a) && parse_id(w[2], &b) && parse_num(w[3], &v) &&
             v >= 23 && v <= 517) {
    // Kept for links made later, when connect() looks it up. Links that exist now are changed
    // below and their living sides told.
    mtu_[pair_of(a, b)] = uint16_t(v);
    for (auto &l : links_)
      if (pair_of(l->side[0]->id, l->side[1]->id) == pair_of(a, b)) {
        l->mtu = uint16_t(v);
        tw_radio_mtu msg = {l->id, l->mtu};
        for (int side = 0; side < 2; side++)
          if (l->alive[side]) send(l->side[side], TW_RADIO_MTU, frontier_, &msg, sizeof msg);
      }
  } else if (cmd == "cut" && w.size() == 3 && parse_id(w[1], &a) && parse_id(w[2], &b)) {
    int n = 0;
    for (auto &l : links_)
      if (pair_of(l->side[0]->id, l->side[1]->id) == pair_of(a, b) && !l->cut) {
        // The members are not told. link_event() passes no more packets, so each side runs into
        // its supervision time-out. No command here joins the link again.
        l->cut = true;
        n++;
        trace(frontier_, l->side[0], "cut", ",\"link\":" + std::to_string(l->id));
      }
    if (n == 0) return "error: no link between those members";
  } else if ((cmd == "freeze" || cmd == "thaw") && w.size() == 2 && parse_id(w[1], &a)) {
    Member *m = by_id(a);
    if (!m) return "error: no such member";
    // The member's clock runs on; only its radio falls silent, in both directions.
    m->frozen = cmd == "freeze";
    trace(frontier_, m, cmd.c_str(), "");
  } else if (cmd == "time" && w.size() == 1) {
    return "ok " + std::to_string(frontier_ / kUs);
  } else if (cmd == "members" && w.size() == 1) {
    std::string r = "ok";
    char id[16];
    for (auto &m : members_)
      if (m->state != Member::kGone && m->id) {
        // A space, 0x, eight digits and the final zero take 12 bytes at most.
        std::snprintf(id, sizeof id, " %#x", m->id);
        r += id;
      }
    return r;
  } else {
    return "error: unknown command or bad value: " + line;
  }
  return "ok";
}

} // namespace medium
