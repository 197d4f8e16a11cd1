// The errors of child processes.
//
//   try {
//     auto child = Process::spawn({"mcp-server"});
//   } catch (const korvel::infrastructure::process::ProcessError& e) {
//     log(e.class_name(), e.what());  // "ProcessError", "cannot start 'mcp-server': ..."
//   }
#pragma once

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::process {

using host::Exception;

// A child could not be started, or its pipe failed (the child closed its end, the system refused).
KORVEL_DECLARE_ERROR(ProcessError, Exception);
// A line read from a child is longer than the reader's line cap; the rest of it is skipped.
KORVEL_DECLARE_ERROR(LineTooLongError, ProcessError);
// A child that asked for a network of its own was not started: the system refuses the user
// namespace that network needs (a container's seccomp profile, a distribution's restriction).
KORVEL_DECLARE_ERROR(NoPrivateNetworkError, ProcessError);

}  // namespace korvel::infrastructure::process
