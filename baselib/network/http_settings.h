#pragma once
// Process-wide settings of the outgoing HTTP helpers. Start-up fills them
// from the configuration before serving; until then the defaults hold.
// Safe to read and change from any thread.
#include <cstdint>
#include <string>

namespace baselib::network {

// Initialises libcurl once. Call it at start-up before any other thread
// runs; every helper also calls it, so a program (or test) that forgets
// still works.
void InitHttpClient();

// A PEM file of the authorities to trust instead of the system's store
// ("" = the system's store). Verification is never switched off.
void SetCaFile(const std::string& path);
std::string CaFile();

// Time limit of a form POST or query GET whose caller passes 0.
constexpr int kDefaultRequestSeconds = 60;
void SetDefaultRequestSeconds(int seconds);
int DefaultRequestSeconds();

// The largest reply body a form POST or query GET takes in: a broken or
// hostile peer must not fill this process's memory.
constexpr int64_t kDefaultReplyMaxBytes = 8LL * 1024 * 1024;
void SetReplyMaxBytes(int64_t maxBytes);  // <= 0: the default
int64_t ReplyMaxBytes();

// Limits of Download: total time and the largest file accepted.
constexpr int kDefaultDownloadSeconds = 600;
constexpr int64_t kDefaultDownloadMaxBytes = 256LL * 1024 * 1024;
void SetDownloadLimits(int seconds, int64_t maxBytes);
int DownloadSeconds();
int64_t DownloadMaxBytes();

}  // namespace baselib::network
