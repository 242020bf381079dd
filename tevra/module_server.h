#pragma once
// The module half of the module RPC, linked into every module program.
//
//   int main(int argc, char** argv) {
//     tevra::Register("XunHuPay", Action);
//     tevra::Run(argc, argv);
//   }
//
// Run announces on standard output, listens, admits connections that
// present the announced token and serves two objects: "TevraRpc" (Exit ends
// the process) and the registered module ("<Name>.Action"). Everything runs
// on the main thread: connections one at a time, and a connection's calls
// one after the other in the order they came, each answered before the
// next (or an Exit) is read.
#include <functional>
#include <string>

#include "tevra/frame.h"
#include "tevra/module_options.h"

namespace tevra {

// The module's work: fills reply and returns an error text (empty when the
// call itself went well; modules report outcomes in the reply).
using ActionFunc = std::function<std::string(const StringMap& args, std::string& reply)>;

// Registers the module's object under name. Aborts the program with "Do not
// call Register after Run" once Run has begun.
void Register(const std::string& name, ActionFunc action);

// Parses the command line once; an unknown option ends the program with the
// usage text on standard error and exit status 2.
void ParseOptions(int argc, char** argv);

// Parses the command line unless done, then serves for ever. Returns only
// when no address could be listened on, with the last listen error.
std::string Run(int argc, char** argv);

// Some modules announce a failed accept as a fatal line ("err-http-serve:
// <error>"), on which the host ends them; by default a failed accept is
// retried silently. Call before Run.
void SetAcceptFailuresFatal(bool on);

// The options in force (read-only once Run has begun).
const ModuleConfig& Config();

}  // namespace tevra
