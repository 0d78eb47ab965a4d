// A second pair of hands for large, self-contained pieces of work (converting a big picture
// into its texture): the caller's thread and one helper thread each do half.
#pragma once

// Calls job(context, 0) on the calling thread and job(context, 1) on the helper thread, and
// returns when both have returned. The two calls must touch disjoint memory and nothing of
// the engine's state. Without a helper (it could not be started, or the processor has one
// core) both run on the calling thread, one after the other.
void RunInTwoHalves(void (*job)(void* context, int half), void* context);
