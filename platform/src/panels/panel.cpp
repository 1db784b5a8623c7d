// What the panel models share: their command-line options, frames, logs and dumps.
#include <tw/panel_model.h>

#include <cmdline.h>
#include <posix_native_task.h>

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

extern const tw_panel_kind *const __start_tw_panel_kinds[] __attribute__((weak));
extern const tw_panel_kind *const __stop_tw_panel_kinds[] __attribute__((weak));

namespace {

template <typename F>
void each_kind(F f) {
  for (const tw_panel_kind *const *k = __start_tw_panel_kinds; k && k < __stop_tw_panel_kinds; k++) f(*k);
}

// The kind of the first n characters of name, or null.
const tw_panel_kind *kind_named(const char *name, size_t n) {
  const tw_panel_kind *found = nullptr;
  each_kind([&](const tw_panel_kind *k) {
    if (strlen(k->name) == n && !strncmp(name, k->name, n)) found = k;
  });
  return found;
}

// How long the bus of a panel that keeps no frames of its own must be quiet after pixels before
// what it holds counts as a picture: far more than the pauses between the pieces of one refresh,
// far less than a frame at any refresh rate.
constexpr tw_time_t kSettle = TW_TIME_PER_MS;

char *dump_dir_; // across runs: set once from the command line

void add_panel(char *arg, int offset) {
  const char *v = arg + offset;
  const char *colon = strchr(v, ':');
  const tw_panel_kind *k = kind_named(v, colon ? size_t(colon - v) : strlen(v));
  if (!k) {
    tw_cmdline_bad_value(stderr, "panel", v);
    exit(1);
  }
  free(k->panel->settings);
  k->panel->settings = strdup(colon ? colon + 1 : "");
}

// The folder is made now, parents too, so a dump never finds it missing.
void set_dump_dir(char *arg, int offset) {
  free(dump_dir_);
  dump_dir_ = strdup(arg + offset);
  for (char *p = dump_dir_;; p++) {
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

void settle_fire(tw_sim_event *ev) {
  tw_panel_settle(reinterpret_cast<tw_panel *>(reinterpret_cast<char *>(ev) - offsetof(tw_panel, settle)));
}

// Whatever a panel still holds when the board leaves is its last picture.
void settle_all() {
  each_kind([](const tw_panel_kind *k) { tw_panel_settle(k->panel); });
}
NATIVE_TASK(settle_all, ON_EXIT, 10);

// The panel of the kind, made on first use; null when the command line asked for none.
tw_panel *panel_of(const tw_panel_kind *kind) {
  tw_panel *p = kind ? kind->panel : nullptr;
  if (!p || !p->settings) return nullptr;
  if (!p->rgb) {
    p->kind = kind;
    p->settle = tw_sim_event{0, 0, settle_fire, nullptr, false, false};
    long w = tw_panel_setting(p, "width", kind->width);
    long h = tw_panel_setting(p, "height", kind->height);
    if (w < 1 || w > 1024 || h < 1 || h > 1024) {
      fprintf(stderr, "--panel=%s: width and height must be 1-1024\n", kind->name);
      exit(1);
    }
    p->width = uint16_t(w);
    p->height = uint16_t(h);
    p->rgb = static_cast<uint8_t *>(calloc(size_t(w) * size_t(h), 3));
  }
  return p;
}

char panel_help_[256]; // across runs: the process

// Across runs: registered once with the command line.
args_struct_t panel_args_[] = {
    {true, false, false, "panel", "kind:key=value,...", 's', nullptr, add_panel, panel_help_},
    {true, false, false, "panel-dump", "dir", 's', nullptr, set_dump_dir,
     "Write each panel's picture to DIR/KIND-N.ppm whenever it shows a new one (DIR is made when missing)"},
    ARG_TABLE_ENDMARKER,
};

} // namespace

extern "C" {

void tw_panel_register_options(void) {
  // The help names every kind the board links; two models of one name would share its option.
  size_t at = size_t(snprintf(panel_help_, sizeof panel_help_, "Put a panel model on the test board: KIND one of"));
  each_kind([&](const tw_panel_kind *k) {
    if (kind_named(k->name, strlen(k->name)) != k) {
      fprintf(stderr, "two panel models declare the kind '%s'\n", k->name);
      exit(1);
    }
    if (at < sizeof panel_help_) at += size_t(snprintf(panel_help_ + at, sizeof panel_help_ - at, " %s", k->name));
  });
  if (at < sizeof panel_help_)
    snprintf(panel_help_ + at, sizeof panel_help_ - at,
             ", with settings such as width=, height=; may be given once per kind");
  native_add_command_line_opts(panel_args_);
}

void tw_panel_attach(const char *kind, const struct tw_panel_wiring *wiring) {
  const tw_panel_kind *k = kind_named(kind, strlen(kind));
  if (!k) {
    fprintf(stderr, "the board puts a panel of kind '%s' on it, which no panel model declares\n", kind);
    exit(1);
  }
  if (tw_panel *p = panel_of(k)) k->attach(p, wiring);
}

struct tw_panel *tw_panel_named(const char *kind) {
  return panel_of(kind_named(kind, strlen(kind)));
}

long tw_panel_setting(const struct tw_panel *p, const char *key, long dflt) {
  const char *s = p->settings;
  size_t klen = strlen(key);
  while (s && *s) {
    const char *end = strchr(s, ',');
    size_t len = end ? size_t(end - s) : strlen(s);
    if (len > klen && s[klen] == '=' && !strncmp(s, key, klen)) {
      char *stop = nullptr;
      long v = strtol(s + klen + 1, &stop, 0);
      if (stop == s + len) return v;
      fprintf(stderr, "bad value for %s in --panel=%s\n", key, p->kind->name);
      exit(1);
    }
    s = end ? end + 1 : nullptr;
  }
  return dflt;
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

void tw_panel_drawn(struct tw_panel *p) {
  p->pending = true;
}

void tw_panel_busy(struct tw_panel *p) {
  tw_sim_cancel(&p->settle);
}

void tw_panel_quiet_from(struct tw_panel *p, tw_time_t when) {
  if (p->pending) tw_sim_schedule(&p->settle, when + kSettle);
}

void tw_panel_settle(struct tw_panel *p) {
  if (p->pending) tw_panel_frame_done(p);
}

void tw_panel_frame_done(struct tw_panel *p) {
  p->pending = false;
  tw_sim_cancel(&p->settle);
  p->frames++;
  if (!dump_dir_) return;
  char path[512], part[520];
  snprintf(path, sizeof path, "%s/%s-%u.ppm", dump_dir_, p->kind->name, unsigned(p->frames));
  // Written aside and renamed, so whoever watches the folder never reads half a picture.
  snprintf(part, sizeof part, "%s.part", path);
  FILE *f = fopen(part, "wb");
  if (!f) return;
  fprintf(f, "P6\n%u %u\n255\n", unsigned(p->width), unsigned(p->height));
  fwrite(p->rgb, 3, size_t(p->width) * p->height, f);
  if (fclose(f) != 0 || rename(part, path) != 0) remove(part);
}

} // extern "C"
