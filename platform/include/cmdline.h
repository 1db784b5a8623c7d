// The simulator's command line. Option tables are registered before the command line is parsed
// (from start-up tasks of level PRE_BOOT_1, see posix_native_task.h) and then filled in from it.
//
// An option is given as --name=value (or -name=value); a switch as --name. Value types: 'b' bool
// (true, false, 1, 0), 's' string (dest is a char *), 'i' signed 32-bit, 'u' unsigned 32-bit,
// 'I' signed 64-bit, 'U' unsigned 64-bit, 'd' double (finite). Integers are decimal (a leading 0
// does not make octal) or 0x hex. A switch with a dest sets its bool. A manual option is not
// stored: only its routine runs. The routine gets the argument and the offset of the value in it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct args_struct_t {
  bool manual;
  bool is_mandatory;
  bool is_switch;
  const char *option;
  const char *name;
  char type;
  void *dest;
  void (*call_when_found)(char *argv, int offset);
  const char *descript;
};

#define ARG_TABLE_ENDMARKER                                                                                            \
  { false, false, false, NULL, NULL, 0, NULL, NULL, NULL }

// Adds a table, ended by a record whose option is null. The table must outlive the parse.
void native_add_command_line_opts(struct args_struct_t *args);

// Parses argv against every registered table: 0 to go on, 1 when --help (or -h) was given and the
// help went to out, -1 after an error message on err (also when the help could not be written).
int tw_cmdline_parse(int argc, char **argv, FILE *out, FILE *err);
void tw_cmdline_print_help(const char *program, FILE *out);
// The parser's message for a value an option cannot take.
void tw_cmdline_bad_value(FILE *err, const char *option, const char *value);
// Forgets every registered table (tests).
void tw_cmdline_reset(void);

#ifdef __cplusplus
}
#endif
