#pragma once
// Included first in every file of the MSVC-mode build against Wine's headers (see
// cmake/clang-cl-wine.cmake): Wine's winnt.h defines an inline function under the name of one
// of clang's MSVC builtins, which this name keeps apart.
#define _InterlockedCompareExchange128 quorvel_InterlockedCompareExchange128
