// The simulator's command-line parser.
#include <cmdline.h>

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Matches the program's arguments against tables of options and writes the values found through
// the pointers in those tables, so a model gets its settings in its own variables. Tables are
// registered first and held by pointer, so they must stay valid; tw_cmdline_parse then looks up an
// argument with find, converts its value with store and runs the entry's callback. Required
// options are checked once the arguments are used up. The argument vector is remembered so that a
// bad value can still be reported under the program's name later.
constexpr int kMaxTables = 16;
args_struct_t *tables_[kMaxTables]; // across runs: the process
int table_count_;                   // across runs: the process
int argc_;                          // across runs: the process
char **argv_;                       // across runs: the process

// Decimal, or hex after 0x; a sign only where the type has one.
bool parse_int(const char *s, bool is_signed, int bits, void *dest) {
  bool negative = *s == '-';
  if (negative && !is_signed) return false;
  s += negative;
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // strtoull would itself skip blanks and take a sign, so the first character must be a digit:
  // this turns away "--5", " 5" and a bare "0x".
  if (!(base == 16 ? isxdigit(uint8_t(*s)) : isdigit(uint8_t(*s)))) return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = strtoull(s, &end, base);
  if (errno || *end) return false;
  unsigned long long max = bits == 32 ? (is_signed ? INT32_MAX : UINT32_MAX) : (is_signed ? INT64_MAX : UINT64_MAX);
  // A negative number may reach one further than a positive one: with 32 bits, 2147483648 passes
  // only after a minus sign.
  if (v > max + (negative ? 1 : 0)) return false;
  if (!is_signed) {
    if (bits == 32)
      *static_cast<uint32_t *>(dest) = uint32_t(v);
    else
      *static_cast<uint64_t *>(dest) = uint64_t(v);
    return true;
  }
  // Negating while still unsigned wraps instead of overflowing, which keeps the lowest 64-bit
  // value valid.
  int64_t signed_v = negative ? int64_t(0 - v) : int64_t(v);
  if (bits == 32)
    *static_cast<int32_t *>(dest) = int32_t(signed_v);
  else
    *static_cast<int64_t *>(dest) = signed_v;
  return true;
}

bool store(const args_struct_t &a, char *value) {
  // With no destination any value is accepted unchecked; a callback can still read it from the
  // argument.
  if (!a.dest) return true;
  switch (a.type) {
    case 'b':
      if (!strcmp(value, "true") || !strcmp(value, "1")) {
        *static_cast<bool *>(a.dest) = true;
        return true;
      }
      if (!strcmp(value, "false") || !strcmp(value, "0")) {
        *static_cast<bool *>(a.dest) = false;
        return true;
      }
      return false;
    // Keeps a pointer into the argument itself, not a copy.
    case 's': *static_cast<char **>(a.dest) = value; return true;
    case 'i': return parse_int(value, true, 32, a.dest);
    case 'u': return parse_int(value, false, 32, a.dest);
    case 'I': return parse_int(value, true, 64, a.dest);
    case 'U': return parse_int(value, false, 64, a.dest);
    case 'd': {
      // strtod consumes nothing from an empty string and would leave end at its terminator,
      // passing it off as 0.
      if (!*value) return false;
      errno = 0;
      char *end = nullptr;
      double v = strtod(value, &end);
      if (errno || *end || !isfinite(v)) return false;
      *static_cast<double *>(a.dest) = v;
      return true;
    }
    default: return false;
  }
}

// The name need not be terminated at len, as "=value" may follow, so lengths are compared too. The
// first table registered wins a duplicate name.
const args_struct_t *find(const char *name, size_t len, int *table, int *index) {
  for (int t = 0; t < table_count_; t++) {
    int k = 0;
    for (const args_struct_t *a = tables_[t]; a->option; a++, k++) {
      if (strlen(a->option) == len && !strncmp(a->option, name, len)) {
        *table = t;
        *index = k;
        return a;
      }
    }
  }
  return nullptr;
}

} // namespace

extern "C" {

void native_add_command_line_opts(args_struct_t *args) {
  for (int t = 0; t < table_count_; t++)
    if (tables_[t] == args) return;
  if (table_count_ < kMaxTables) tables_[table_count_++] = args;
}

void tw_cmdline_reset(void) {
  table_count_ = 0;
}

void tw_cmdline_print_help(const char *program, FILE *out) {
  fprintf(out, "Usage: %s [options]\n\nOptions:\n", program);
  char head[96];
  for (int t = 0; t < table_count_; t++) {
    for (const args_struct_t *a = tables_[t]; a->option; a++) {
      if (a->is_switch)
        snprintf(head, sizeof head, "--%s", a->option);
      else
        snprintf(head, sizeof head, "--%s=<%s>", a->option, a->name ? a->name : "value");
      const char *text = a->descript ? a->descript : "";
      const char *must = a->is_mandatory ? " (required)" : "";
      if (strlen(head) <= 26)
        fprintf(out, "  %-26s %s%s\n", head, text, must);
      else
        fprintf(out, "  %s\n  %-26s %s%s\n", head, "", text, must);
    }
  }
  fprintf(out, "  %-26s %s\n", "-h, --help", "Print this help and exit");
}

void tw_cmdline_bad_value(FILE *err, const char *option, const char *value) {
  fprintf(err, "%s: bad value '%s' for option --%s\n", argc_ > 0 && argv_[0] ? argv_[0] : "tarnwick", value, option);
}

// Returns 0 to carry on, 1 once help is printed and -1 after an error. Values are stored as they
// are met, so an error leaves the earlier ones set.
int tw_cmdline_parse(int argc, char **argv, FILE *out, FILE *err) {
  argc_ = argc;
  argv_ = argv;
  const char *program = argc > 0 && argv[0] ? argv[0] : "tarnwick";
  bool seen[kMaxTables][32] = {};
  for (int i = 1; i < argc; i++) {
    char *arg = argv[i];
    if (arg[0] != '-') {
      fprintf(err, "%s: unexpected argument '%s' (see --help)\n", program, arg);
      return -1;
    }
    const char *name = arg + (arg[1] == '-' ? 2 : 1);
    if (!strcmp(name, "help") || !strcmp(name, "h")) {
      tw_cmdline_print_help(program, out);
      // Flushing brings out a write error that buffering would hide.
      if (fflush(out) != 0 || ferror(out)) {
        fprintf(err, "%s: cannot write the help: %s\n", program, strerror(errno));
        return -1;
      }
      return 1;
    }
    const char *eq = strchr(name, '=');
    size_t len = eq ? size_t(eq - name) : strlen(name);
    int table = 0, index = 0;
    const args_struct_t *a = find(name, len, &table, &index);
    if (!a) {
      fprintf(err, "%s: unknown option '%s' (see --help)\n", program, arg);
      return -1;
    }
    // Where the value starts within arg: 16 for "--flash-kill-at=5". Without "=" it is the
    // terminator, so a callback sees an empty string.
    int offset = eq ? int(eq + 1 - arg) : int(strlen(arg));
    if (a->is_switch) {
      if (eq) {
        fprintf(err, "%s: option --%s takes no value\n", program, a->option);
        return -1;
      }
      // A manual entry's destination is left alone; only its callback acts.
      if (!a->manual && a->dest) *static_cast<bool *>(a->dest) = true;
    } else {
      if (!eq) {
        fprintf(err, "%s: option --%s needs a value: --%s=<%s>\n", program, a->option, a->option,
                a->name ? a->name : "value");
        return -1;
      }
      if (!a->manual && !store(*a, arg + offset)) {
        tw_cmdline_bad_value(err, a->option, arg + offset);
        return -1;
      }
    }
    if (index < 32) seen[table][index] = true;
    if (a->call_when_found) a->call_when_found(arg, offset);
  }
  for (int t = 0; t < table_count_; t++) {
    int k = 0;
    for (const args_struct_t *a = tables_[t]; a->option; a++, k++) {
      if (a->is_mandatory && k < 32 && !seen[t][k]) {
        fprintf(err, "%s: option --%s is required (see --help)\n", program, a->option);
        return -1;
      }
    }
  }
  return 0;
}

} // extern "C"
