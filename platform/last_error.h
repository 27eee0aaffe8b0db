// The reason behind the most recent failed result on this thread, for RxIpLastError: noted
// where the failure happens (the system's errno, the resolver's or TLS's text) and settled by
// the REXX edge when the call's result goes out.
#pragma once

// Notes the reason of a failure that is happening now; the last note of a call wins.
void noteLastError(const char* text);
// Notes the system's text for an errno value.
void noteSystemError(int error);

// True when a reason was noted since the last result went out.
bool lastErrorNoted();
// The call's result went out: a success forgets the reason (""); a failure keeps the one
// noted during the call, or takes `fallback` when none was.
void settleLastError(bool failed, const char* fallback);

// The reason kept for this thread; "" after a call that succeeded.
const char* lastErrorText();
