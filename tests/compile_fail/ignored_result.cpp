// Must not compile: a Status and a Result dropped on the floor.
#include "util/error.hpp"

namespace {

ostrel::Status check() { return ostrel::fail("failed"); }
ostrel::Result<int> count() { return 1; }

}  // namespace

void dropBoth() {
    check();
    count();
}
