// The stack protector's guard for a program entered without the C
// runtime's start-up, which would otherwise set it.
#pragma once

// Sets the guard that every protected function's frame is checked against
// from the system's random source. The process entry calls it first, from a
// frame that is not protected itself, before any protected function runs.
void SetStackGuard();
