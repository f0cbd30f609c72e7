// Which process is which: a token that names the calling process on this
// host for as long as it lives, and the test of whether the process a token
// names is over.
//
// A token is "HOST PID START": the host's name, the process id and its start
// time (field 22 of /proc/<pid>/stat, clock ticks after boot), so that a
// process that came to reuse the id is not taken for the one named. Nothing
// here is locked; every call reads /proc afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// This process's start time in clock ticks after boot; nullopt without /proc.
std::optional<unsigned long long> process_start(long pid);

// "HOST PID START" for the calling process; "HOST PID 0" when /proc cannot
// say its start.
std::string process_token();

// Whether the process the token names is over: on this host, its process is
// gone, a zombie, or another process with the same id. A process of another
// host, or one that /proc cannot tell either way, is not over.
bool process_gone(std::string_view token);

// The owner part of a page folder: "PID START" is the same test on this host.
bool local_process_gone(long pid, unsigned long long start);

}  // namespace text
