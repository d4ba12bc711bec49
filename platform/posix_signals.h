// What the process start and the termination signals share on a POSIX host: the
// handler must know whether a program is being started or runs, and the child must set
// back every signal that has a handler. Internal to platform/.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace platform::posix_signals {

/// The signals with a handler that is not the default nor ignore: vorn's own, and any a
/// runtime or preloaded library installed before vorn started. The child of the
/// fallback start sets these, and only these, back to their defaults, since it runs in
/// vorn's memory until it execs.
extern sigset_t handled_signals;

/// Says, before a start, that a program is being started and its pid is not known yet:
/// a termination signal that comes meanwhile waits for child_started.
void child_starting();

/// The start is over: `pid` runs (or -1, nothing started), leading a process group of
/// its own when `own_group` is set, to which every signal is then passed on. A signal
/// that came while the pid was not known yet is passed on now.
void child_started(pid_t pid, bool own_group);

/// The program has gone: a termination signal that came while it ran ends vorn now.
void child_gone();

/// Takes `number` as if it had come while the program ran (call before child_gone): a
/// signal of the terminal that reached only the program's group, which held the
/// terminal. Nothing for a signal without vorn's handler.
void note_signal(int number);

/// From now on every program this process starts is killed when this process ends,
/// however it ends (a worker killed, or out of memory, leaves no program running).
void programs_end_with_this_process();

}  // namespace platform::posix_signals
