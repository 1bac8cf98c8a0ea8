#pragma once

#include "platform.h"

// A file descriptor closed when the scope ends; -1 holds none.
struct Descriptor
{
    explicit Descriptor(int held = -1) : number(held) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    // Closes the descriptor held, if any; false, with errno set, when closing fails.
    bool reset(int next = -1)
    {
        const int closing = number;
        number = next;
        return closing < 0 || closeFile(closing) == 0;
    }

    int number;
};
