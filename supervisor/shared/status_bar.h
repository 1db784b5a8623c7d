// The status line: ESC ] 0 ; the snake, the run status, " | ", the version, ESC \, written through
// the console writer, so that a host terminal shows it as its title and the display terminal in its
// status bar. It is written as runs start and end and on request from the background queue, and
// can be held back (around boot.py and the raw REPL).
#pragma once

void supervisor_status_bar_init(void);
// Writes the line now; while held back, asks for it once writing resumes.
void supervisor_status_bar_update(void);
// The empty title, to the outputs enabled now.
void supervisor_status_bar_clear(void);
// Queues a write; an unforced request writes only while a forced one is pending.
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend(void);
// Ends any number of suspends.
void supervisor_status_bar_resume(void);

// Where the line goes, the serial console and the display terminal: both from start-up until a
// program says otherwise, and the choice lasts across runs. Setting one takes effect at the next
// write; taking the last line off an output switched is the caller's (supervisor.status_bar).
bool supervisor_status_bar_console_enabled(void);
void supervisor_status_bar_enable_console(bool enabled);
bool supervisor_status_bar_display_enabled(void);
void supervisor_status_bar_enable_display(bool enabled);
// A status line has been written since start-up.
bool supervisor_status_bar_written(void);

// The run status (the file being run, "REPL" or "Done"), written by the run loop.
void supervisor_execution_status(void);
