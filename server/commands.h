// update-server's commands, each given what follows its name on the command line; each returns
// the process's exit code and throws UsageError for a command line it does not take.
#pragma once

#include "server/command_arguments.h"

namespace updater::server {

int RunPublish(Arguments& arguments);
int RunPrune(Arguments& arguments);
int RunRollback(Arguments& arguments);
int RunPromote(Arguments& arguments);
int RunStatus(Arguments& arguments);
int RunVerify(Arguments& arguments);
int RunServe(Arguments& arguments);
int RunSync(Arguments& arguments);
int RunKeygen(Arguments& arguments);
int RunPublicKey(Arguments& arguments);
int RunEndorse(Arguments& arguments);
// Runs the brand tool with argv[2] on; returns only when it cannot be started.
int RunBrand(int argc, char** argv);

}  // namespace updater::server
