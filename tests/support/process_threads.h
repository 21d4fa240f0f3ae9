// How many threads of this process still run: a thread that has ended counts no more, even while
// the system has yet to take it off its list.
#pragma once

namespace updater::test {

int RunningThreadsOfThisProcess();

}  // namespace updater::test
