// Stops the adapters' process groups when this process dies, even by SIGKILL:
// the kernel kills a child whose parent died (PR_SET_PDEATHSIG), but not what
// that child started in turn. A helper process, which shares this process's
// memory, keeps the groups it is told about and kills them all when its pipe from
// this process closes, which happens only when this process ends.
#pragma once

#include <sys/types.h>

namespace ostrel {

// Starts the helper. Call it first in main, before any thread; later uses start
// it on demand.
void StartGroupReaper();

// The write end of the helper's pipe, or -1 when it could not be started. A new
// child writes its group id there (one pid_t, an atomic pipe write) before it
// execs, so what it starts is never unknown to the helper. Close-on-exec.
int GroupReaperDescriptor();

// The group has ended: its id may be reused, so it must not be killed later.
void ForgetGroupAcrossDeath(pid_t group);

}  // namespace ostrel
