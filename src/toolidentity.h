#pragma once

// The note that names what a quorvel program does: an ELF note, which the linker puts among
// the first bytes of the file (in a Windows program, a section of its own that the headers
// locate), holding a SHA-256 of quorvel's version and of the sources it was
// built from. A Debug and a Release build of one quorvel carry one identity, a build of other
// sources another; reinstalling the same program keeps it. quorvel-watch keys the tool by it.
// C library only, so that quorvel-watch can use it too.

struct ToolIdentityNote
{
    unsigned nameSize;
    unsigned identitySize;
    unsigned type;
    char name[8];
    unsigned char identity[32];
};

inline constexpr unsigned toolIdentityType = 0x5156;
inline constexpr char toolIdentityName[8] = "quorvel";
// The Windows program's section.
inline constexpr char toolIdentitySection[] = ".quorvel";
// How far into the program the note may stand: its headers and notes come first.
inline constexpr unsigned toolIdentityReach = 4096;
