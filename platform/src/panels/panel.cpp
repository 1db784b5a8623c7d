// What the panel models share: their command-line options, frames, logs and dumps.
#include <tw/panel_model.h>

#include <cmdline.h>
#include <posix_native_task.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

const char *const kKindNames[TW_PANEL_KINDS] = {"tft", "oled", "epaper", "memlcd"};
// Panel sizes unless the option says otherwise.
const uint16_t kDefaultSize[TW_PANEL_KINDS][2] = {{320, 240}, {128, 64}, {296, 128}, {400, 240}};

// How long the bus of a panel that keeps no frames of its own must be quiet after pixels before
// what it holds counts as a picture: far more than the pauses between the pieces of one refresh,
// far less than a frame at any refresh rate.
constexpr tw_time_t kSettle = TW_TIME_PER_MS;

char *settings_[TW_PANEL_KINDS];  // "key=value,..." as given, null for a panel not asked for
tw_panel panels_[TW_PANEL_KINDS];
tw_sim_event settle_[TW_PANEL_KINDS];
char *dump_dir_;

void add_panel(char *arg, int offset) {
  const char *v = arg + offset;
  const char *colon = strchr(v, ':');
  size_t n = colon ? size_t(colon - v) : strlen(v);
  for (int k = 0; k < TW_PANEL_KINDS; k++) {
    if (strlen(kKindNames[k]) == n && !strncmp(v, kKindNames[k], n)) {
      free(settings_[k]);
      settings_[k] = strdup(colon ? colon + 1 : "");
      return;
    }
  }
  tw_cmdline_bad_value(stderr, "panel", v);
  exit(1);
}

// The folder is made now, parents too, so a dump never finds it missing.
void set_dump_dir(char *arg, int offset) {
  free(dump_dir_);
  dump_dir_ = strdup(arg + offset);
  for (char *p = dump_dir_; ; p++) {
    if (*p != '/' && *p != '\0') continue;
    char c = *p;
    *p = '\0';
    bool made = *dump_dir_ == '\0' || mkdir(dump_dir_, 0777) == 0 || errno == EEXIST;
    *p = c;
    if (!made) break;
    if (c == '\0') {
      struct stat st;
      if (stat(dump_dir_, &st) == 0 && S_ISDIR(st.st_mode)) return;
      errno = ENOTDIR;
      break;
    }
  }
  int err = errno;
  tw_cmdline_bad_value(stderr, "panel-dump", arg + offset);
  fprintf(stderr, "cannot make the folder: %s\n", strerror(err));
  exit(1);
}

void settle_fire(tw_sim_event *ev) { tw_panel_settle(&panels_[ev - settle_]); }

// Whatever a panel still holds when the board leaves is its last picture.
void settle_all() {
  for (tw_panel &p : panels_) tw_panel_settle(&p);
}
NATIVE_TASK(settle_all, ON_EXIT, 10);

args_struct_t panel_args_[] = {
    {true, false, false, "panel", "kind:key=value,...", 's', nullptr, add_panel,
     "Put a panel model on the test board: KIND tft, oled, epaper or memlcd, with settings such as width=, height=; may be given once per kind"},
    {true, false, false, "panel-dump", "dir", 's', nullptr, set_dump_dir,
     "Write each panel's picture to DIR/KIND-N.ppm whenever it shows a new one (DIR is made when missing)"},
    ARG_TABLE_ENDMARKER,
};

} // namespace

extern "C" {

void tw_panel_register_options(void) { native_add_command_line_opts(panel_args_); }

enum tw_panel_kind tw_panel_kind_named(const char *name) {
  for (int k = 0; k < TW_PANEL_KINDS; k++)
    if (!strcmp(name, kKindNames[k])) return tw_panel_kind(k);
  return TW_PANEL_KINDS;
}

long tw_panel_setting(enum tw_panel_kind kind, const char *key, long dflt) {
  const char *s = settings_[kind];
  size_t klen = strlen(key);
  while (s && *s) {
    const char *end = strchr(s, ',');
    size_t len = end ? size_t(end - s) : strlen(s);
    if (len > klen && s[klen] == '=' && !strncmp(s, key, klen)) {
      char *stop = nullptr;
      long v = strtol(s + klen + 1, &stop, 0);
      if (stop == s + len) return v;
      fprintf(stderr, "bad value for %s in --panel=%s\n", key, kKindNames[kind]);
      exit(1);
    }
    s = end ? end + 1 : nullptr;
  }
  return dflt;
}

struct tw_panel *tw_panel_get(enum tw_panel_kind kind) {
  if (kind >= TW_PANEL_KINDS || !settings_[kind]) return nullptr;
  tw_panel *p = &panels_[kind];
  if (!p->rgb) {
    p->kind = kind;
    settle_[kind] = tw_sim_event{0, 0, settle_fire, nullptr, false};
    long w = tw_panel_setting(kind, "width", kDefaultSize[kind][0]);
    long h = tw_panel_setting(kind, "height", kDefaultSize[kind][1]);
    if (w < 1 || w > 1024 || h < 1 || h > 1024) {
      fprintf(stderr, "--panel=%s: width and height must be 1-1024\n", kKindNames[kind]);
      exit(1);
    }
    p->width = uint16_t(w);
    p->height = uint16_t(h);
    p->rgb = static_cast<uint8_t *>(calloc(size_t(w) * size_t(h), 3));
  }
  return p;
}

void tw_panel_log(struct tw_panel *p, bool error, const char *fmt, ...) {
  if (error) p->errors++;
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = strlen(line);
  line[len++] = '\n';
  if (p->log_len + len < sizeof p->log) {
    memcpy(p->log + p->log_len, line, len);
    p->log_len += len;
  }
}

void tw_panel_clear_log(struct tw_panel *p) {
  p->log_len = 0;
  p->errors = 0;
  p->resets = 0;
}

void tw_panel_set_pixel(struct tw_panel *p, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
  if (x >= p->width || y >= p->height) return;
  uint8_t *px = p->rgb + (size_t(y) * p->width + x) * 3;
  px[0] = r;
  px[1] = g;
  px[2] = b;
}

void tw_panel_drawn(struct tw_panel *p) { p->pending = true; }

void tw_panel_busy(struct tw_panel *p) { tw_sim_cancel(&settle_[p->kind]); }

void tw_panel_quiet_from(struct tw_panel *p, tw_time_t when) {
  if (p->pending) tw_sim_schedule(&settle_[p->kind], when + kSettle);
}

void tw_panel_settle(struct tw_panel *p) {
  if (p->pending) tw_panel_frame_done(p);
}

void tw_panel_frame_done(struct tw_panel *p) {
  p->pending = false;
  tw_sim_cancel(&settle_[p->kind]);
  p->frames++;
  if (!dump_dir_) return;
  char path[512], part[520];
  snprintf(path, sizeof path, "%s/%s-%u.ppm", dump_dir_, kKindNames[p->kind], unsigned(p->frames));
  // Written aside and renamed, so whoever watches the folder never reads half a picture.
  snprintf(part, sizeof part, "%s.part", path);
  FILE *f = fopen(part, "wb");
  if (!f) return;
  fprintf(f, "P6\n%u %u\n255\n", unsigned(p->width), unsigned(p->height));
  fwrite(p->rgb, 3, size_t(p->width) * p->height, f);
  if (fclose(f) != 0 || rename(part, path) != 0) remove(part);
}

} // extern "C"
