// Stops the adapters' process groups when this process dies, even by SIGKILL:
// the kernel kills a child whose parent died (PR_SET_PDEATHSIG), but not what
// that child started in turn. A helper process, forked on first use, keeps the
// groups it is told about and kills them all when its pipe from this process
// closes, which happens only when this process ends.
#pragma once

#include <sys/types.h>

namespace ostrel {

// The group `group` is killed if this process ends while it is watched.
void WatchGroupAcrossDeath(pid_t group);
// The group has ended: its id may be reused, so it must not be killed later.
void ForgetGroupAcrossDeath(pid_t group);

}  // namespace ostrel
