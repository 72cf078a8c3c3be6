// Stands in for <utime.h> in the portable modules of the Windows build: MinGW ships this POSIX
// header, so without this file a portable module could call POSIX and still compile there.
// The operating system is reached through src/platform (platform/os for files, the
// environment, time and random bytes).
#error "POSIX header <utime.h> in a portable module: use the platform facilities"
