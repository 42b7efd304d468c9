#pragma once

namespace cvrisk::posix_signals {

// Installs the handlers of the run, all without SA_RESTART so that blocked calls return:
// SIGQUIT (the terminal's quit key, Ctrl+\) and SIGINT set the break request; SIGTERM and SIGHUP
// ask for the run to end; SIGWINCH notes a resize; SIGPIPE is ignored. Every handler only sets a
// lock-free flag and writes a byte to a self-pipe, so a poll on wake_fd() wakes up.
// Returns false if the self-pipe cannot be made.
bool install();
// Puts back the handlers that install() replaced.
void uninstall();

bool break_requested();
void clear_break();
bool end_requested();
// True once per resize since the last call.
bool take_resize();

// Read end of the self-pipe: readable whenever a signal arrived since the last drain().
int wake_fd();
void drain();

}  // namespace cvrisk::posix_signals
