#pragma once
// conf/app.conf and the cached getters of its [listen] values.
//
// The getters keep what they read in the value cache (registered keys), so a
// changed file reaches them after the cache is cleared; LoadAppConf reads
// the file anew on every call.
#include <cstddef>
#include <string>

#include "baselib/zd/ini_file.h"

namespace ZD {

// The value of key in [section] of conf/app.conf; empty when absent.
using baselib::zd::LoadAppConf;

// The installation key: [listen] enKey. Without one, a random key is made
// once per run (and anew after every cache is cleared) and a warning logged,
// since module callbacks and earlier login cookies then fail to check.
std::string GetenKey();
// The console's path segment: [listen] ConsolePath, "rConsole" when empty.
std::string GetConsoleFilePath();
// "1" only when [listen] ssl is exactly "1"; "0" otherwise.
std::string GetSSL();
// [listen] AllowTaskIP: comma-separated callers of the task URLs; empty =
// loopback only (see task_access.h).
std::string Get_AllowTaskIP();

// [listen] TrustedProxies: comma-separated IPs or CIDRs whose forwarding
// headers are believed; empty = none.
std::string GetTrustedProxies();
// [listen] TrustedCallers: comma-separated IPs or CIDRs that may call the
// product, SMS and certification module endpoints and the module callbacks,
// besides loopback and the host's own addresses; empty = only those.
std::string GetTrustedCallers();
// [listen] SelfURL: this server's own listener for self-calls, without a
// trailing "/"; "http://127.0.0.1:" + the listen port when empty.
std::string GetSelfURL();
// The site's host name: [listen] domain without a leading http:// or
// https://, lower-cased; "192.168.0.1" when empty (as start-up binds it).
std::string GetMainHost();
// The host (and port) under which this site reaches itself, for addresses
// handed to modules: with SSL on, the main host without a port; otherwise
// the main host followed by ":" and [listen] port unless that is 80 or the
// host already names a port. Never taken from a request's Host header.
std::string GetSiteHost();
// [listen] ModuleProcesses: the most module programs running at once; 32
// when empty, not a number or below 1.
int GetModuleProcessLimit();
// [listen] PaymentModuleProcesses: the most payment module programs running
// at once (gateway notifications and payment pages), counted apart from
// ModuleProcesses so that anonymous posts to a slow payment module cannot
// take the product, SMS and certification calls' share; 8 when empty, not
// a number or below 1.
int GetPaymentProcessLimit();
// [listen] ModulePostSeconds: how long the module bridge waits for a module
// endpoint's answer; 30 when empty, not a number or below 1.
int GetModulePostSeconds();
// The time a module program's start and stop may take beside its call.
inline constexpr int kModuleStartStopSeconds = 5;
// [listen] ModuleCallSeconds: how long a module endpoint waits for the
// module program's answer before it kills the program; 20 when empty, not a
// number or below 1. Never more than ModulePostSeconds minus
// kModuleStartStopSeconds (at least 1), so the endpoint has answered and
// freed its thread and process slot before the bridge gives up on it.
int GetModuleCallSeconds();
// [listen] MaxConnectionsPerIP: the most connections one client address may
// hold open (addresses in TrustedProxies are exempt); 256 when empty, not a
// number or below 1. Read at start-up.
size_t GetMaxConnectionsPerIP();
// [listen] MaxReplyBytes: the largest reply body the outgoing form POST and
// query GET accept (module bridge, market); 8 MiB when empty, not a number or
// below 1. Read at start-up.
size_t GetMaxReplyBytes();
// [listen] UploadDailyCount and UploadDailyBytes: the most images one user
// may upload in a day, and their total size; 50 and 20 MiB when empty, not
// a number or below 1.
size_t GetUploadDailyCount();
size_t GetUploadDailyBytes();
// [listen] MarketURL: the https base address of the add-on market and update
// service, ending in "/"; empty (market off) when unset or not https.
std::string GetMarketURL();
// [listen] PasswordSalt: the salt put in front of texts by Md5enCode;
// the built-in salt when empty.
std::string GetPasswordSalt();
// [listen] KeySalt: the salt of the cipher-key derivation; the built-in salt
// when empty.
std::string GetKeySalt();

}  // namespace ZD
